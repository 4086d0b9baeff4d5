-- Analytics tables of the ad server for a ClickHouse cluster (18.16 syntax;
-- safe to load again). Apply it on every node of the cluster with
--   deploy/clickhouse/load_schema.py --cluster --database <clickDb_name> --url http://<node>:8123/
-- which writes the database name where this file says @database@ (the
-- Distributed engine needs it by name, and an expression in its place
-- would be evaluated again when the server attaches the table at start, in
-- the database "default"). The node's macros {shard}
-- and {replica} (see config.d/) set its place.
--
-- The server inserts into the same names as on one node. Here each is a
-- Distributed table over the cluster "tovira": an insert is split by a
-- random sharding key and sent, in the background, to one replica of each
-- shard (internal_replication: the replicas copy each other through
-- ZooKeeper); a read gathers every shard. On each shard the rows land in
-- <name>_local, the ReplicatedMergeTree table holding the shard's rows. The
-- server ships blocks of up to 10,000 rows, so parts stay few. Columns are
-- those of ../schema.sql, in the same order.
--
-- Rows waiting in a node's Distributed queue survive a restart of that node
-- (they are files under its data path, written before the insert is
-- answered).

-- One row per ad-source request counted.
CREATE TABLE IF NOT EXISTS tv_requests_stats_local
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
ENGINE = ReplicatedMergeTree('/clickhouse/tables/{shard}/@database@/tv_requests_stats_local', '{replica}')
PARTITION BY toYYYYMM(date_time)
ORDER BY (publisher_id, adunit_id, date_time);

CREATE TABLE IF NOT EXISTS tv_requests_stats AS tv_requests_stats_local
ENGINE = Distributed(tovira, @database@, tv_requests_stats_local, rand());

-- One row per ad-source response counted.
CREATE TABLE IF NOT EXISTS tv_response_stats_local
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
ENGINE = ReplicatedMergeTree('/clickhouse/tables/{shard}/@database@/tv_response_stats_local', '{replica}')
PARTITION BY toYYYYMM(date_time)
ORDER BY (publisher_id, adunit_id, date_time);

CREATE TABLE IF NOT EXISTS tv_response_stats AS tv_response_stats_local
ENGINE = Distributed(tovira, @database@, tv_response_stats_local, rand());

-- One row per win counted.
CREATE TABLE IF NOT EXISTS tv_win_stats_local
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
ENGINE = ReplicatedMergeTree('/clickhouse/tables/{shard}/@database@/tv_win_stats_local', '{replica}')
PARTITION BY toYYYYMM(date_time)
ORDER BY (publisher_id, adunit_id, date_time);

CREATE TABLE IF NOT EXISTS tv_win_stats AS tv_win_stats_local
ENGINE = Distributed(tovira, @database@, tv_win_stats_local, rand());

-- One row per click.
CREATE TABLE IF NOT EXISTS tv_data_bkt_c_local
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
ENGINE = ReplicatedMergeTree('/clickhouse/tables/{shard}/@database@/tv_data_bkt_c_local', '{replica}')
PARTITION BY toYYYYMM(date_time)
ORDER BY (publisher_id, adunit_id, date_time);

CREATE TABLE IF NOT EXISTS tv_data_bkt_c AS tv_data_bkt_c_local
ENGINE = Distributed(tovira, @database@, tv_data_bkt_c_local, rand());

-- One row per viewable impression.
CREATE TABLE IF NOT EXISTS tv_data_bkt_v_local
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
ENGINE = ReplicatedMergeTree('/clickhouse/tables/{shard}/@database@/tv_data_bkt_v_local', '{replica}')
PARTITION BY toYYYYMM(date_time)
ORDER BY (publisher_id, adunit_id, date_time);

CREATE TABLE IF NOT EXISTS tv_data_bkt_v AS tv_data_bkt_v_local
ENGINE = Distributed(tovira, @database@, tv_data_bkt_v_local, rand());

-- One row per impression with its revenue split.
CREATE TABLE IF NOT EXISTS tv_data_bkt_m_local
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
ENGINE = ReplicatedMergeTree('/clickhouse/tables/{shard}/@database@/tv_data_bkt_m_local', '{replica}')
PARTITION BY toYYYYMM(date_time)
ORDER BY (publisher_id, adunit_id, date_time);

CREATE TABLE IF NOT EXISTS tv_data_bkt_m AS tv_data_bkt_m_local
ENGINE = Distributed(tovira, @database@, tv_data_bkt_m_local, rand());

-- One row per video progress event.
CREATE TABLE IF NOT EXISTS tv_data_bkt_event_local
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
ENGINE = ReplicatedMergeTree('/clickhouse/tables/{shard}/@database@/tv_data_bkt_event_local', '{replica}')
PARTITION BY toYYYYMM(date_time)
ORDER BY (publisher_id, adunit_id, date_time);

CREATE TABLE IF NOT EXISTS tv_data_bkt_event AS tv_data_bkt_event_local
ENGINE = Distributed(tovira, @database@, tv_data_bkt_event_local, rand());

-- One row per ad request with visitor data.
CREATE TABLE IF NOT EXISTS tv_track_ad_requests_local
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
ENGINE = ReplicatedMergeTree('/clickhouse/tables/{shard}/@database@/tv_track_ad_requests_local', '{replica}')
PARTITION BY toYYYYMM(date_time)
ORDER BY (publisher_id, adunit_id, date_time);

CREATE TABLE IF NOT EXISTS tv_track_ad_requests AS tv_track_ad_requests_local
ENGINE = Distributed(tovira, @database@, tv_track_ad_requests_local, rand());

-- One row per RTB bid request body.
CREATE TABLE IF NOT EXISTS tv_rtb_requests_local
(
  `date_time` DateTime,
  `request_id` UUID,
  `data` String
)
ENGINE = ReplicatedMergeTree('/clickhouse/tables/{shard}/@database@/tv_rtb_requests_local', '{replica}')
PARTITION BY toYYYYMM(date_time)
ORDER BY (date_time, request_id);

CREATE TABLE IF NOT EXISTS tv_rtb_requests AS tv_rtb_requests_local
ENGINE = Distributed(tovira, @database@, tv_rtb_requests_local, rand());

-- One row per RTB bid response body.
CREATE TABLE IF NOT EXISTS tv_rtb_responses_local
(
  `date_time` DateTime,
  `request_id` UUID,
  `data` String
)
ENGINE = ReplicatedMergeTree('/clickhouse/tables/{shard}/@database@/tv_rtb_responses_local', '{replica}')
PARTITION BY toYYYYMM(date_time)
ORDER BY (date_time, request_id);

CREATE TABLE IF NOT EXISTS tv_rtb_responses AS tv_rtb_responses_local
ENGINE = Distributed(tovira, @database@, tv_rtb_responses_local, rand());
