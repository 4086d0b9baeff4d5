-- Analytics tables of the ad server (ClickHouse 18.16 syntax; safe to load again).
--
-- Each name the server inserts into is a Buffer table in front of a MergeTree
-- table named <name>_store. The server writes small blocks (one row at low
-- load); the buffer gathers them so that the store does not get one part per
-- insert. Reads of <name> see buffered and stored rows alike. Rows still in a
-- buffer are lost if the server process is killed before it flushes (at most
-- about 10 seconds of rows; a normal shutdown flushes).
--
-- Buffer(database, table, layers, min_time, max_time, min_rows, max_rows,
--        min_bytes, max_bytes): one layer, as one writer inserts at a time;
-- flushed after 10 s, or after 1 s once 1,000 rows or 1 MB are waiting, or
-- at once at 100,000 rows or 10 MB.

-- One row per ad-source request counted.
CREATE TABLE IF NOT EXISTS tv_requests_stats_store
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

CREATE TABLE IF NOT EXISTS tv_requests_stats AS tv_requests_stats_store
ENGINE = Buffer(currentDatabase(), tv_requests_stats_store, 1, 1, 10, 1000, 100000, 1000000, 10000000);

-- One row per ad-source response counted.
CREATE TABLE IF NOT EXISTS tv_response_stats_store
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

CREATE TABLE IF NOT EXISTS tv_response_stats AS tv_response_stats_store
ENGINE = Buffer(currentDatabase(), tv_response_stats_store, 1, 1, 10, 1000, 100000, 1000000, 10000000);

-- One row per win counted.
CREATE TABLE IF NOT EXISTS tv_win_stats_store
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

CREATE TABLE IF NOT EXISTS tv_win_stats AS tv_win_stats_store
ENGINE = Buffer(currentDatabase(), tv_win_stats_store, 1, 1, 10, 1000, 100000, 1000000, 10000000);

-- One row per click.
CREATE TABLE IF NOT EXISTS tv_data_bkt_c_store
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

CREATE TABLE IF NOT EXISTS tv_data_bkt_c AS tv_data_bkt_c_store
ENGINE = Buffer(currentDatabase(), tv_data_bkt_c_store, 1, 1, 10, 1000, 100000, 1000000, 10000000);

-- One row per viewable impression.
CREATE TABLE IF NOT EXISTS tv_data_bkt_v_store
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

CREATE TABLE IF NOT EXISTS tv_data_bkt_v AS tv_data_bkt_v_store
ENGINE = Buffer(currentDatabase(), tv_data_bkt_v_store, 1, 1, 10, 1000, 100000, 1000000, 10000000);

-- One row per impression with its revenue split.
CREATE TABLE IF NOT EXISTS tv_data_bkt_m_store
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

CREATE TABLE IF NOT EXISTS tv_data_bkt_m AS tv_data_bkt_m_store
ENGINE = Buffer(currentDatabase(), tv_data_bkt_m_store, 1, 1, 10, 1000, 100000, 1000000, 10000000);

-- One row per video progress event.
CREATE TABLE IF NOT EXISTS tv_data_bkt_event_store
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

CREATE TABLE IF NOT EXISTS tv_data_bkt_event AS tv_data_bkt_event_store
ENGINE = Buffer(currentDatabase(), tv_data_bkt_event_store, 1, 1, 10, 1000, 100000, 1000000, 10000000);

-- One row per ad request with visitor data.
CREATE TABLE IF NOT EXISTS tv_track_ad_requests_store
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

CREATE TABLE IF NOT EXISTS tv_track_ad_requests AS tv_track_ad_requests_store
ENGINE = Buffer(currentDatabase(), tv_track_ad_requests_store, 1, 1, 10, 1000, 100000, 1000000, 10000000);

-- One row per RTB bid request body.
CREATE TABLE IF NOT EXISTS tv_rtb_requests_store
(
  `date_time` DateTime,
  `request_id` UUID,
  `data` String
)
ENGINE = MergeTree()
PARTITION BY toYYYYMM(date_time)
ORDER BY (date_time, request_id);

CREATE TABLE IF NOT EXISTS tv_rtb_requests AS tv_rtb_requests_store
ENGINE = Buffer(currentDatabase(), tv_rtb_requests_store, 1, 1, 10, 1000, 100000, 1000000, 10000000);

-- One row per RTB bid response body.
CREATE TABLE IF NOT EXISTS tv_rtb_responses_store
(
  `date_time` DateTime,
  `request_id` UUID,
  `data` String
)
ENGINE = MergeTree()
PARTITION BY toYYYYMM(date_time)
ORDER BY (date_time, request_id);

CREATE TABLE IF NOT EXISTS tv_rtb_responses AS tv_rtb_responses_store
ENGINE = Buffer(currentDatabase(), tv_rtb_responses_store, 1, 1, 10, 1000, 100000, 1000000, 10000000);
