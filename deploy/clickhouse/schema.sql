-- Analytics tables of the ad server (ClickHouse 18.16 syntax; safe to load again).
--
-- Each name the server inserts into is a plain MergeTree table. The server
-- gathers rows in its local event log and ships them in blocks (up to 10,000
-- rows of a table, or what one second brought), so a table gets about one
-- part per second per node, which the merges keep few.
--
-- No statement names a database: load the file into the one the server's
-- clickDb_name names, for example
--   clickhouse-client --database tovira --multiquery < schema.sql
-- or deploy/clickhouse/load_schema.py --database tovira.

-- One row per ad-source request counted.
CREATE TABLE IF NOT EXISTS tv_requests_stats
(
  `date_time` DateTime,
  `request_id` UUID,
  `publisher_id` UUID,
  `adunit_id` UUID,
  `provider_id` UUID,
  `adsource_id` UUID,
  `tag_temp_id` UUID,
  `tag_id` UUID,
  `provider_src_id` UUID,
  `req_count` Int8
)
ENGINE = MergeTree()
PARTITION BY toYYYYMM(date_time)
ORDER BY (publisher_id, adunit_id, date_time);

-- One row per ad-source response counted.
CREATE TABLE IF NOT EXISTS tv_response_stats
(
  `date_time` DateTime,
  `request_id` UUID,
  `publisher_id` UUID,
  `adunit_id` UUID,
  `provider_id` UUID,
  `adsource_id` UUID,
  `tag_temp_id` UUID,
  `tag_id` UUID,
  `provider_src_id` UUID,
  `res_count` Int8
)
ENGINE = MergeTree()
PARTITION BY toYYYYMM(date_time)
ORDER BY (publisher_id, adunit_id, date_time);

-- One row per win counted.
CREATE TABLE IF NOT EXISTS tv_win_stats
(
  `date_time` DateTime,
  `request_id` UUID,
  `publisher_id` UUID,
  `adunit_id` UUID,
  `provider_id` UUID,
  `adsource_id` UUID,
  `tag_temp_id` UUID,
  `tag_id` UUID,
  `provider_src_id` UUID,
  `win_count` Int8
)
ENGINE = MergeTree()
PARTITION BY toYYYYMM(date_time)
ORDER BY (publisher_id, adunit_id, date_time);

-- One row per click.
CREATE TABLE IF NOT EXISTS tv_data_bkt_c
(
  `date_time` DateTime,
  `request_id` UUID,
  `publisher_id` UUID,
  `adunit_id` UUID,
  `provider_id` UUID,
  `adsource_id` UUID,
  `tag_temp_id` UUID,
  `tag_id` UUID,
  `provider_src_id` UUID,
  `clk_count` Int8
)
ENGINE = MergeTree()
PARTITION BY toYYYYMM(date_time)
ORDER BY (publisher_id, adunit_id, date_time);

-- One row per viewable impression.
CREATE TABLE IF NOT EXISTS tv_data_bkt_v
(
  `date_time` DateTime,
  `request_id` UUID,
  `publisher_id` UUID,
  `adunit_id` UUID,
  `provider_id` UUID,
  `adsource_id` UUID,
  `tag_temp_id` UUID,
  `tag_id` UUID,
  `provider_src_id` UUID,
  `view_count` Int8
)
ENGINE = MergeTree()
PARTITION BY toYYYYMM(date_time)
ORDER BY (publisher_id, adunit_id, date_time);

-- One row per impression with its revenue split.
CREATE TABLE IF NOT EXISTS tv_data_bkt_m
(
  `date_time` DateTime,
  `request_id` UUID,
  `publisher_id` UUID,
  `adunit_id` UUID,
  `provider_id` UUID,
  `adsource_id` UUID,
  `tag_temp_id` UUID,
  `tag_id` UUID,
  `provider_src_id` UUID,
  `imp_count` Int8,
  `won_price` Float64,
  `pub_rev` Float64,
  `pub_rev_usd` Float64,
  `admin_rev` Float64,
  `gross_rev` Float64
)
ENGINE = MergeTree()
PARTITION BY toYYYYMM(date_time)
ORDER BY (publisher_id, adunit_id, date_time);

-- One row per video progress event.
CREATE TABLE IF NOT EXISTS tv_data_bkt_event
(
  `date_time` DateTime,
  `request_id` UUID,
  `publisher_id` UUID,
  `adunit_id` UUID,
  `provider_id` UUID,
  `adsource_id` UUID,
  `tag_temp_id` UUID,
  `tag_id` UUID,
  `provider_src_id` UUID,
  `start` UInt32,
  `5sView` UInt32,
  `firstQuartile` UInt32,
  `midpoint` UInt32,
  `thirdQuartile` UInt32,
  `complete` UInt32
)
ENGINE = MergeTree()
PARTITION BY toYYYYMM(date_time)
ORDER BY (publisher_id, adunit_id, date_time);

-- One row per ad request with visitor data.
CREATE TABLE IF NOT EXISTS tv_track_ad_requests
(
  `date_time` DateTime,
  `request_id` UUID,
  `tag_temp_id` UUID,
  `tag_id` UUID,
  `publisher_id` UUID,
  `adunit_id` UUID,
  `ip` String,
  `domain` String,
  `country_code` String,
  `country_name` String,
  `os` String,
  `environment` Int8
)
ENGINE = MergeTree()
PARTITION BY toYYYYMM(date_time)
ORDER BY (publisher_id, adunit_id, date_time);

-- One row per RTB bid request body.
CREATE TABLE IF NOT EXISTS tv_rtb_requests
(
  `date_time` DateTime,
  `request_id` UUID,
  `data` String
)
ENGINE = MergeTree()
PARTITION BY toYYYYMM(date_time)
ORDER BY (date_time, request_id);

-- One row per RTB bid response body.
CREATE TABLE IF NOT EXISTS tv_rtb_responses
(
  `date_time` DateTime,
  `request_id` UUID,
  `data` String
)
ENGINE = MergeTree()
PARTITION BY toYYYYMM(date_time)
ORDER BY (date_time, request_id);
