#pragma once

// The process's series, one set for the whole process. Request-path code
// reaches them through Process() (a static, never destroyed) and only adds
// to them; everything that allocates (a route's series, the readers of
// stores that keep their own counts) happens at start-up.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/labels.h"
#include "metrics/series.h"

namespace metrics {

// The requests of one route of the public listener.
struct RouteSeries {
  explicit RouteSeries(std::string route_path) : route(std::move(route_path)) {}
  RouteSeries(const RouteSeries&) = delete;
  RouteSeries& operator=(const RouteSeries&) = delete;

  // One answered request: its status and the time from the complete request
  // to its answer being ready.
  void Record(unsigned status, std::chrono::nanoseconds elapsed) noexcept {
    requests[StatusSlot(status)].Add();
    latency.Observe(elapsed);
  }

  const std::string route;  // the label value: a path of the route table
  std::array<Counter, kStatusSlots> requests;
  Histogram latency;
};

class HttpSeries {
 public:
  // The series of the route at `path`, created on first use. Called while
  // the route table is built, never per request.
  RouteSeries& Route(std::string_view path);
  // Requests that match no route (404, a redirect to the clean path) or
  // never got that far (unreadable, oversized).
  RouteSeries& Unrouted() { return unrouted_; }

  // Visits every route's series, the unrouted one last.
  void ForEach(const std::function<void(const RouteSeries&)>& visit) const;

  Counter tls_handshake_failures;
  Gauge open_connections;

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<RouteSeries>> routes_;
  RouteSeries unrouted_{"none"};
};

struct RedisSeries {
  Counter calls;      // calls (one or several pipelined commands) completed or failed
  Counter errors;     // calls the client failed: server down, connection lost, time-out
  Counter timeouts;   // of those, the calls without a reply in time
  Histogram latency;  // issue to reply, answered calls only
};

// One Redis server as the connections to it see it: the label is its
// "host:port". Created when its connections are (start-up).
struct RedisServerSeries {
  explicit RedisServerSeries(std::string address_text) : address(std::move(address_text)) {}
  RedisServerSeries(const RedisServerSeries&) = delete;
  RedisServerSeries& operator=(const RedisServerSeries&) = delete;

  const std::string address;
  Counter errors;                 // calls to this server the client failed
  Gauge connections_up;           // its connections answering now
  std::atomic<bool> lost{false};  // reported lost and not back yet
};

class RedisServers {
 public:
  RedisServerSeries& Server(std::string_view address);
  void ForEach(const std::function<void(const RedisServerSeries&)>& visit) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<RedisServerSeries>> servers_;
};

// The calls of one RTB ad source (the label is its catalogue id).
struct SspSourceSeries {
  explicit SspSourceSeries(std::string id) : adsource(std::move(id)) {}
  SspSourceSeries(const SspSourceSeries&) = delete;
  SspSourceSeries& operator=(const SspSourceSeries&) = delete;

  const std::string adsource;
  std::array<Counter, kSspOutcomes> calls;
  Histogram latency;
  Counter skipped;  // not called: too little of the request's time was left
};

class SspSeries {
 public:
  // One call of the source `adsource`, counted in the totals and in the
  // source's own series.
  void Record(std::string_view adsource, SspOutcome outcome, std::chrono::nanoseconds elapsed);
  // A source that was not called because its answer could not arrive in time.
  void Skipped(std::string_view adsource);

  // Visits every source's series, the overflow one ("other") last when used.
  void ForEach(const std::function<void(const SspSourceSeries&)>& visit) const;

  std::array<Counter, kSspOutcomes> calls;
  Histogram latency;
  Counter skipped;

  // Ids come from the catalogue, so their number is that of its RTB
  // sources; past this bound further sources share the "other" series.
  static constexpr std::size_t kMaxSources = 512;

 private:
  SspSourceSeries& Source(std::string_view adsource);

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<SspSourceSeries>> sources_;
  SspSourceSeries other_{"other"};
  bool other_used_ = false;
};

struct CappingSeries {
  void Record(CappingStage stage, CappingDecision decision) noexcept {
    decisions[static_cast<std::size_t>(stage)][static_cast<std::size_t>(decision)].Add();
  }
  std::array<std::array<Counter, 2>, 2> decisions;  // [stage][decision]
};

struct DeliverySeries {
  void Record(DeliveryKind kind) noexcept { answers[static_cast<std::size_t>(kind)].Add(); }
  std::array<Counter, kDeliveryKinds> answers;
};

struct TrackingSeries {
  void Record(TrackingRoute route, TrackingOutcome outcome) noexcept {
    events[static_cast<std::size_t>(route)][static_cast<std::size_t>(outcome)].Add();
  }
  std::array<std::array<Counter, kTrackingOutcomes>, kTrackingRoutes> events;  // [route][outcome]
  // Events stored without their once-only check: the store holding the
  // keys could not be reached.
  Counter once_unchecked;
};

struct PrivacySeries {
  void Record(ConsentState state) noexcept { requests[static_cast<std::size_t>(state)].Add(); }
  std::array<Counter, kConsentStates> requests;
};

// What the ClickHouse recorder and its spool count themselves, read when
// scraped.
struct ClickhouseReading {
  std::uint64_t rows_queued = 0;    // rows admitted to the recorder's queue
  std::uint64_t rows_written = 0;   // rows of completed inserts
  std::uint64_t inserts = 0;        // completed inserts
  std::uint64_t rows_failed = 0;    // rows lost to errors or a full queue
  std::uint64_t rows_logged = 0;    // rows made durable in the local log
  std::uint64_t rows_shipped = 0;   // rows the shipper sent from the log
  std::uint64_t rows_repeated = 0;  // rows shipped again after an insert whose answer was lost
  std::uint64_t queue_rows = 0;     // rows not yet confirmed by ClickHouse
  bool spool = false;               // whether there is a spool (the rest is zero without)
  std::uint64_t spool_bytes = 0;
  std::uint64_t spool_segments = 0;
  std::int64_t spool_oldest_age_seconds = 0;
  std::uint64_t spool_rows_dropped = 0;  // rows of segments dropped by the size bound
  std::uint64_t spool_rows_lost = 0;     // rows the spool could not write
  bool spool_writable = true;            // the log's last write succeeded
};

// What the catalogue cache counts itself, read when scraped.
struct CacheReading {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::uint64_t invalidations = 0;
  std::uint64_t flushes = 0;
  std::uint64_t records = 0;
  std::uint64_t bytes = 0;
};

struct ProcessSeries {
  HttpSeries http;
  RedisSeries redis;
  SspSeries ssp;
  CappingSeries capping;
  DeliverySeries deliveries;
  TrackingSeries tracking;
  PrivacySeries privacy;
  RedisServers redis_servers;
  Counter currency_errors;              // prices that needed a rate the catalogue lacks
  Histogram clickhouse_insert_latency;  // one insert statement, sent to answered
  Gauge clickhouse_up;                  // 1 while the last connect, ping or insert succeeded

  // The build's version, the label of the build-info series. Set at start-up.
  void SetVersion(std::string version);
  std::string Version() const;

  // Start-up: where the scrape reads the stores' own counts. A later call
  // replaces the earlier reader; none: the store's series are left out.
  void ReadClickhouseWith(std::function<ClickhouseReading()> reader);
  void ReadCacheWith(std::function<CacheReading()> reader);
  std::function<ClickhouseReading()> ClickhouseReader() const;
  std::function<CacheReading()> CacheReader() const;

 private:
  mutable std::mutex readers_mutex_;
  std::string version_;
  std::function<ClickhouseReading()> clickhouse_reader_;
  std::function<CacheReading()> cache_reader_;
};

ProcessSeries& Process();

}  // namespace metrics
