#include "metrics/exposition.h"

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <deque>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "metrics/metrics.h"
#include "metrics/process.h"

namespace metrics {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;
using Labels = std::vector<ClientMetric::Label>;

// Builds the families of one scrape, in the order the series are added.
class Families {
 public:
  MetricFamily& Family(std::string name, std::string help, MetricType type) {
    families_.push_back(MetricFamily{std::move(name), std::move(help), type, {}});
    return families_.back();
  }

  static void AddCounter(MetricFamily& family, double value, Labels labels = {}) {
    ClientMetric metric;
    metric.label = std::move(labels);
    metric.counter.value = value;
    family.metric.push_back(std::move(metric));
  }

  static void AddGauge(MetricFamily& family, double value, Labels labels = {}) {
    ClientMetric metric;
    metric.label = std::move(labels);
    metric.gauge.value = value;
    family.metric.push_back(std::move(metric));
  }

  static void AddHistogram(MetricFamily& family, const Histogram& histogram, Labels labels = {}) {
    const Histogram::Snapshot snapshot = histogram.Read();
    ClientMetric metric;
    metric.label = std::move(labels);
    metric.histogram.sample_count = snapshot.count;
    metric.histogram.sample_sum = snapshot.sum_seconds;
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < Histogram::kBuckets; ++i) {
      cumulative += snapshot.buckets[i];
      const double bound =
          i < kLatencyBounds.size() ? kLatencyBounds[i] : std::numeric_limits<double>::infinity();
      metric.histogram.bucket.push_back(ClientMetric::Bucket{cumulative, bound});
    }
    family.metric.push_back(std::move(metric));
  }

  void Counter(std::string name, std::string help, double value) {
    AddCounter(Family(std::move(name), std::move(help), MetricType::Counter), value);
  }
  void Gauge(std::string name, std::string help, double value) {
    AddGauge(Family(std::move(name), std::move(help), MetricType::Gauge), value);
  }
  void Histogram(std::string name, std::string help, const metrics::Histogram& histogram) {
    AddHistogram(Family(std::move(name), std::move(help), MetricType::Histogram), histogram);
  }

  std::vector<MetricFamily> Take() {
    return std::vector<MetricFamily>(std::make_move_iterator(families_.begin()),
                                     std::make_move_iterator(families_.end()));
  }

 private:
  // A deque: a family being filled stays where it is while others are added.
  std::deque<MetricFamily> families_;
};

double D(std::uint64_t value) { return static_cast<double>(value); }
double D(std::int64_t value) { return static_cast<double>(value); }

void AddHttp(Families& out, const HttpSeries& http) {
  auto& requests =
      out.Family("tovira_http_requests_total",
                 "Requests answered on the public listener, by route and status.", MetricType::Counter);
  auto& latency =
      out.Family("tovira_http_request_duration_seconds",
                 "Time from a complete request to its answer being ready, by route.", MetricType::Histogram);
  http.ForEach([&](const RouteSeries& series) {
    for (std::size_t slot = 0; slot < kStatusSlots; ++slot) {
      const std::uint64_t count = series.requests[slot].Value();
      if (count == 0) continue;
      Families::AddCounter(requests, D(count),
                           {{"route", series.route}, {"status", std::string(StatusLabel(slot))}});
    }
    Families::AddHistogram(latency, series.latency, {{"route", series.route}});
  });
  out.Counter("tovira_tls_handshake_failures_total", "Connections whose TLS handshake failed or timed out.",
              D(http.tls_handshake_failures.Value()));
  out.Gauge("tovira_http_open_connections", "Connections open on the public listener.",
            D(http.open_connections.Value()));
}

void AddRedis(Families& out, const RedisSeries& redis) {
  out.Counter("tovira_redis_calls_total", "Redis calls (one or several pipelined commands) that ended.",
              D(redis.calls.Value()));
  out.Counter("tovira_redis_errors_total",
              "Redis calls the client failed: server down, connection lost or time-out.",
              D(redis.errors.Value()));
  out.Counter("tovira_redis_timeouts_total", "Redis calls without a reply within redis_timeout_ms.",
              D(redis.timeouts.Value()));
  out.Histogram("tovira_redis_call_duration_seconds", "Round trip of an answered Redis call.", redis.latency);
}

void AddRedisServers(Families& out, const RedisServers& servers) {
  auto& up = out.Family("tovira_redis_up", "1 while at least one connection to the Redis server answers.",
                        MetricType::Gauge);
  auto& errors = out.Family("tovira_redis_server_errors_total", "Redis calls the client failed, by server.",
                            MetricType::Counter);
  servers.ForEach([&](const RedisServerSeries& server) {
    const Labels labels{{"server", server.address}};
    Families::AddGauge(up, server.connections_up.Value() > 0 ? 1 : 0, labels);
    Families::AddCounter(errors, D(server.errors.Value()), labels);
  });
}

void AddProcess(Families& out, const std::string& version) {
  const ProcessReading process = ReadProcess();
  out.Counter("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
              process.cpu_seconds);
  out.Gauge("process_open_fds", "Number of open file descriptors.", process.open_fds);
  out.Gauge("process_max_fds", "Maximum number of open file descriptors.", process.max_fds);
  out.Gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.", process.virtual_memory_bytes);
  out.Gauge("process_resident_memory_bytes", "Resident memory size in bytes.", process.resident_memory_bytes);
  out.Gauge("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
            process.start_time_seconds);
  auto& build =
      out.Family("tovira_build_info", "Always 1; the labels name the running build.", MetricType::Gauge);
  Families::AddGauge(build, 1, {{"version", version}});
}

void AddCache(Families& out, const CacheReading& cache) {
  out.Counter("tovira_catalogue_cache_hits_total", "Catalogue reads served from the cache.", D(cache.hits));
  out.Counter("tovira_catalogue_cache_misses_total", "Catalogue reads the cache did not hold.",
              D(cache.misses));
  out.Counter("tovira_catalogue_cache_invalidations_total", "Keys Redis reported changed.",
              D(cache.invalidations));
  out.Counter("tovira_catalogue_cache_flushes_total",
              "Whole-cache drops (tracking interrupted or an invalidation missed).", D(cache.flushes));
  out.Gauge("tovira_catalogue_cache_records", "Records held.", D(cache.records));
  out.Gauge("tovira_catalogue_cache_bytes", "Estimated memory of the records held.", D(cache.bytes));
}

void AddClickhouse(Families& out, const ClickhouseReading& click) {
  out.Counter("tovira_clickhouse_rows_queued_total", "Rows admitted to the recorder's queue.",
              D(click.rows_queued));
  out.Counter("tovira_clickhouse_rows_written_total", "Rows of completed inserts.", D(click.rows_written));
  out.Counter("tovira_clickhouse_inserts_total", "Completed insert statements.", D(click.inserts));
  out.Counter("tovira_clickhouse_rows_failed_total", "Rows lost to insert errors or a full queue.",
              D(click.rows_failed));
  out.Counter("tovira_clickhouse_rows_logged_total", "Rows made durable in the local event log.",
              D(click.rows_logged));
  out.Counter("tovira_clickhouse_rows_shipped_total", "Rows of the local log confirmed by ClickHouse.",
              D(click.rows_shipped));
  out.Counter("tovira_clickhouse_rows_repeated_total",
              "Rows shipped again after an insert whose answer was lost (they may repeat).",
              D(click.rows_repeated));
  out.Gauge("tovira_clickhouse_queue_rows", "Rows answered and not yet confirmed by ClickHouse.",
            D(click.queue_rows));
  if (!click.spool) return;
  out.Counter("tovira_clickhouse_rows_dropped_total",
              "Spooled rows dropped with their segment to keep spool_max_bytes.",
              D(click.spool_rows_dropped));
  out.Counter("tovira_spool_rows_lost_total", "Rows the spool could not write.", D(click.spool_rows_lost));
  out.Gauge("tovira_spool_bytes", "Size of the spool's segment files.", D(click.spool_bytes));
  out.Gauge("tovira_spool_segments", "Segment files in the spool.", D(click.spool_segments));
  out.Gauge("tovira_spool_oldest_age_seconds", "Age of the oldest segment of the local log.",
            D(click.spool_oldest_age_seconds));
  out.Gauge("tovira_spool_writable", "1 while the local log's last write succeeded.",
            click.spool_writable ? 1.0 : 0.0);
}

void AddDelivery(Families& out, const ProcessSeries& process) {
  auto& ssp =
      out.Family("tovira_ssp_calls_total", "RTB calls to the SSP service, by outcome.", MetricType::Counter);
  for (std::size_t i = 0; i < kSspOutcomes; ++i) {
    Families::AddCounter(ssp, D(process.ssp.calls[i].Value()),
                         {{"outcome", std::string(SspOutcomeLabel(static_cast<SspOutcome>(i)))}});
  }
  out.Histogram("tovira_ssp_call_duration_seconds", "Time of one RTB call to the SSP service, any outcome.",
                process.ssp.latency);
  out.Counter("tovira_ssp_calls_skipped_total",
              "RTB sources not called because their answer could not arrive within the request's time.",
              D(process.ssp.skipped.Value()));
  auto& source_calls =
      out.Family("tovira_ssp_source_calls_total", "RTB calls to the SSP service per ad source, by outcome.",
                 MetricType::Counter);
  auto& source_latency =
      out.Family("tovira_ssp_source_call_duration_seconds",
                 "Time of one RTB call per ad source, any outcome.", MetricType::Histogram);
  auto& source_skips = out.Family("tovira_ssp_source_calls_skipped_total",
                                  "RTB calls per ad source not made for lack of time.", MetricType::Counter);
  process.ssp.ForEach([&](const SspSourceSeries& source) {
    for (std::size_t i = 0; i < kSspOutcomes; ++i) {
      Families::AddCounter(source_calls, D(source.calls[i].Value()),
                           {{"adsource", source.adsource},
                            {"outcome", std::string(SspOutcomeLabel(static_cast<SspOutcome>(i)))}});
    }
    Families::AddHistogram(source_latency, source.latency, {{"adsource", source.adsource}});
    Families::AddCounter(source_skips, D(source.skipped.Value()), {{"adsource", source.adsource}});
  });
  out.Counter("tovira_currency_conversion_errors_total",
              "Prices left unused because the conversion needed a rate the catalogue lacks.",
              D(process.currency_errors.Value()));

  auto& capping = out.Family("tovira_capping_decisions_total",
                             "Frequency-capping decisions on paced ad sources, by stage and decision.",
                             MetricType::Counter);
  for (const auto stage : {CappingStage::kScreening, CappingStage::kDelivery}) {
    for (const auto decision : {CappingDecision::kAdmitted, CappingDecision::kRefused}) {
      const auto& counter =
          process.capping.decisions[static_cast<std::size_t>(stage)][static_cast<std::size_t>(decision)];
      Families::AddCounter(capping, D(counter.Value()),
                           {{"stage", std::string(CappingStageLabel(stage))},
                            {"decision", std::string(CappingDecisionLabel(decision))}});
    }
  }

  auto& tracking = out.Family("tovira_tracking_events_total",
                              "Tracking events received, by route and by what became of them.",
                              MetricType::Counter);
  for (std::size_t r = 0; r < kTrackingRoutes; ++r) {
    for (std::size_t o = 0; o < kTrackingOutcomes; ++o) {
      Families::AddCounter(tracking, D(process.tracking.events[r][o].Value()),
                           {{"route", std::string(TrackingRouteLabel(static_cast<TrackingRoute>(r)))},
                            {"outcome", std::string(TrackingOutcomeLabel(static_cast<TrackingOutcome>(o)))}});
    }
  }
  out.Counter("tovira_tracking_once_unchecked_total",
              "Events stored without their once-only check, its store being unreachable.",
              D(process.tracking.once_unchecked.Value()));

  auto& deliveries = out.Family("tovira_deliveries_total", "Ad requests answered, by what answered them.",
                                MetricType::Counter);
  for (std::size_t i = 0; i < kDeliveryKinds; ++i) {
    Families::AddCounter(deliveries, D(process.deliveries.answers[i].Value()),
                         {{"kind", std::string(DeliveryKindLabel(static_cast<DeliveryKind>(i)))}});
  }

  auto& privacy = out.Family("tovira_privacy_requests_total",
                             "Ad requests by what their privacy signals allowed.", MetricType::Counter);
  for (std::size_t i = 0; i < kConsentStates; ++i) {
    Families::AddCounter(privacy, D(process.privacy.requests[i].Value()),
                         {{"state", std::string(ConsentStateLabel(static_cast<ConsentState>(i)))}});
  }
}

// The process's series as prometheus-cpp's collectable, built anew at every
// scrape from the atomics and the stores' readers.
class ProcessCollector : public prometheus::Collectable {
 public:
  explicit ProcessCollector(const ProcessSeries& process) : process_(process) {}

  std::vector<MetricFamily> Collect() const override {
    Families out;
    AddHttp(out, process_.http);
    AddProcess(out, process_.Version());
    AddRedis(out, process_.redis);
    AddRedisServers(out, process_.redis_servers);
    if (const auto cache = process_.CacheReader()) AddCache(out, cache());
    if (const auto click = process_.ClickhouseReader()) AddClickhouse(out, click());
    out.Histogram("tovira_clickhouse_insert_duration_seconds", "One insert statement, sent to answered.",
                  process_.clickhouse_insert_latency);
    out.Gauge("tovira_clickhouse_up", "1 while the last connect, ping or insert to ClickHouse succeeded.",
              process_.clickhouse_up.Value() > 0 ? 1 : 0);
    AddDelivery(out, process_);
    return out.Take();
  }

 private:
  const ProcessSeries& process_;
};

}  // namespace

std::string Exposition() {
  const ProcessCollector collector(Process());
  return prometheus::TextSerializer().Serialize(collector.Collect());
}

}  // namespace metrics
