#include "metrics/metrics.h"

namespace metrics {

RouteSeries& HttpSeries::Route(std::string_view path) {
  std::lock_guard lock(mutex_);
  for (const auto& series : routes_) {
    if (series->route == path) return *series;
  }
  routes_.push_back(std::make_unique<RouteSeries>(std::string(path)));
  return *routes_.back();
}

void HttpSeries::ForEach(const std::function<void(const RouteSeries&)>& visit) const {
  std::lock_guard lock(mutex_);
  for (const auto& series : routes_) visit(*series);
  visit(unrouted_);
}

RedisServerSeries& RedisServers::Server(std::string_view address) {
  std::lock_guard lock(mutex_);
  for (const auto& series : servers_) {
    if (series->address == address) return *series;
  }
  servers_.push_back(std::make_unique<RedisServerSeries>(std::string(address)));
  return *servers_.back();
}

void RedisServers::ForEach(const std::function<void(const RedisServerSeries&)>& visit) const {
  std::lock_guard lock(mutex_);
  for (const auto& series : servers_) visit(*series);
}

void ProcessSeries::SetVersion(std::string version) {
  std::lock_guard lock(readers_mutex_);
  version_ = std::move(version);
}

std::string ProcessSeries::Version() const {
  std::lock_guard lock(readers_mutex_);
  return version_;
}

SspSourceSeries& SspSeries::Source(std::string_view adsource) {
  std::lock_guard lock(mutex_);
  for (const auto& series : sources_) {
    if (series->adsource == adsource) return *series;
  }
  if (sources_.size() >= kMaxSources) {
    other_used_ = true;
    return other_;
  }
  sources_.push_back(std::make_unique<SspSourceSeries>(std::string(adsource)));
  return *sources_.back();
}

void SspSeries::Record(std::string_view adsource, SspOutcome outcome, std::chrono::nanoseconds elapsed) {
  calls[static_cast<std::size_t>(outcome)].Add();
  latency.Observe(elapsed);
  SspSourceSeries& source = Source(adsource);
  source.calls[static_cast<std::size_t>(outcome)].Add();
  source.latency.Observe(elapsed);
}

void SspSeries::Skipped(std::string_view adsource) {
  skipped.Add();
  Source(adsource).skipped.Add();
}

void SspSeries::ForEach(const std::function<void(const SspSourceSeries&)>& visit) const {
  std::lock_guard lock(mutex_);
  for (const auto& series : sources_) visit(*series);
  if (other_used_) visit(other_);
}

void ProcessSeries::ReadClickhouseWith(std::function<ClickhouseReading()> reader) {
  std::lock_guard lock(readers_mutex_);
  clickhouse_reader_ = std::move(reader);
}

void ProcessSeries::ReadCacheWith(std::function<CacheReading()> reader) {
  std::lock_guard lock(readers_mutex_);
  cache_reader_ = std::move(reader);
}

std::function<ClickhouseReading()> ProcessSeries::ClickhouseReader() const {
  std::lock_guard lock(readers_mutex_);
  return clickhouse_reader_;
}

std::function<CacheReading()> ProcessSeries::CacheReader() const {
  std::lock_guard lock(readers_mutex_);
  return cache_reader_;
}

ProcessSeries& Process() {
  // Never destroyed: I/O threads may still count while the process exits.
  static ProcessSeries* series = new ProcessSeries();
  return *series;
}

}  // namespace metrics
