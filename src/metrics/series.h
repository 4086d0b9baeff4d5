#pragma once

// The kinds of series the process keeps. Updating one is a relaxed atomic
// add: no lock and no allocation, so the request path may update them
// freely. They are read only when the metrics are scraped.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace metrics {

class Counter {
 public:
  void Add(std::uint64_t n = 1) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t Value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

class Gauge {
 public:
  void Add(std::int64_t n = 1) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
  void Sub(std::int64_t n = 1) noexcept { value_.fetch_sub(n, std::memory_order_relaxed); }
  void Set(std::int64_t n) noexcept { value_.store(n, std::memory_order_relaxed); }
  std::int64_t Value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> value_{0};
};

// Upper bounds, in seconds, of the buckets of every latency histogram: from
// a Redis round trip (well under a millisecond) to a stalled insert. The
// bounds from 0.2 to 0.75 bracket the RTB call budget (300 ms by default,
// at most 1 s), so calls cut at their deadline are told from calls answered
// just in time.
inline constexpr std::array<double, 18> kLatencyBounds{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                       0.05,   0.1,   0.2,    0.25,  0.3,  0.4,
                                                       0.5,    0.75,  1,      2.5,   5,    10};

namespace detail {
// kLatencyBounds in nanoseconds, compared with observations as integers.
constexpr std::array<std::int64_t, kLatencyBounds.size()> BoundsNs() {
  std::array<std::int64_t, kLatencyBounds.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::int64_t>(kLatencyBounds[i] * 1e9 + 0.5);
  return out;
}
inline constexpr std::array<std::int64_t, kLatencyBounds.size()> kBoundsNs = BoundsNs();
}  // namespace detail

// A latency histogram over kLatencyBounds. Each observation lands in one
// bucket (the exporter accumulates them), and the sum is kept in whole
// nanoseconds so that it, too, is a plain integer add.
class Histogram {
 public:
  static constexpr std::size_t kBuckets = kLatencyBounds.size() + 1;  // the last one: +Inf

  struct Snapshot {
    std::array<std::uint64_t, kBuckets> buckets{};  // per bucket, not cumulative
    std::uint64_t count = 0;
    double sum_seconds = 0;
  };

  void Observe(std::chrono::nanoseconds elapsed) noexcept {
    const std::int64_t ns = elapsed.count() < 0 ? 0 : elapsed.count();
    std::size_t bucket = 0;
    while (bucket < kLatencyBounds.size() && ns > detail::kBoundsNs[bucket]) ++bucket;
    buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
    sum_ns_.fetch_add(static_cast<std::uint64_t>(ns), std::memory_order_relaxed);
  }

  // Not one atomic view: an observation under way may be in the sum and not
  // yet in its bucket, or the other way round.
  Snapshot Read() const noexcept {
    Snapshot snapshot;
    for (std::size_t i = 0; i < kBuckets; ++i) {
      snapshot.buckets[i] = buckets_[i].load(std::memory_order_relaxed);
      snapshot.count += snapshot.buckets[i];
    }
    snapshot.sum_seconds = static_cast<double>(sum_ns_.load(std::memory_order_relaxed)) / 1e9;
    return snapshot;
  }

 private:
  std::array<std::atomic<std::uint64_t>, kBuckets> buckets_{};
  std::atomic<std::uint64_t> sum_ns_{0};
};

// Time since `start` on the steady clock, for Histogram::Observe.
inline std::chrono::nanoseconds Since(std::chrono::steady_clock::time_point start) noexcept {
  return std::chrono::steady_clock::now() - start;
}

}  // namespace metrics
