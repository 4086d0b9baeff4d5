#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string_view>

// Reports go to standard output (or standard error for the few warnings that
// belong there), one line each. Lines from concurrent requests never mix.
// Lines are buffered and written within about 10 ms, and at normal exit.
namespace common {

// Adds `line` and a newline to standard output.
void Out(std::string_view line);

// Adds `line` and a newline to standard error.
void Err(std::string_view line);

// Writes what is buffered now.
void FlushConsole();

// A report that a failing dependency would repeat on every request: at most
// one line per period reaches standard output, the rest are dropped.
class RateLimitedOut {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RateLimitedOut(Clock::duration period = std::chrono::seconds(1)) : period_(period) {}

  // Prints `line` unless a line was printed less than a period ago.
  void Out(std::string_view line);

  // Whether a line may go out at `now`; when it may, the next one waits a
  // period. Safe from any thread.
  bool Allow(Clock::time_point now);

 private:
  const Clock::duration period_;
  std::atomic<Clock::rep> next_{std::numeric_limits<Clock::rep>::min()};
};

}  // namespace common
