#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// Reports go to standard output (or standard error for the few warnings that
// belong there), one record per line:
//   2027-01-04T02:57:15.123+00:00 INFO message
// with the local time and its offset from UTC, and a level (INFO, WARN,
// ERROR). A message's own line breaks are written as spaces, so a record is
// always one line. Lines from concurrent requests never mix. Lines are
// buffered and written within about 10 ms, and at normal exit.
namespace common {

// One record: time, level and the message on one line (no newline).
std::string Record(std::string_view level, std::string_view message);

// Adds an INFO record to standard output: what the server does (start-up
// steps, state changes of its connections that recover by themselves).
void Out(std::string_view line);

// Adds an ERROR record to standard output: a fault of the process or of a
// store it depends on, reported once where it is handled (never per request:
// per-request reports go through Warn).
void Error(std::string_view line);

// Adds an ERROR record to standard error: fatal start-up messages.
void Err(std::string_view line);

// Writes `text` as it is, at once: the output of the informational flags
// (--help, --version), which is no log record.
void Print(std::string_view text);
void PrintErr(std::string_view text);

// Writes what is buffered now.
void FlushConsole();

// Reports that requests would repeat: each distinct text reaches its stream
// at most once per period; once the period is over, one line tells how many
// copies were left out. Safe from any thread.
class RateLimitedOut {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(std::string_view)>;

  explicit RateLimitedOut(Sink sink, Clock::duration period = std::chrono::seconds(1));

  void Out(std::string_view line) { Out(line, Clock::now()); }
  void Out(std::string_view line, Clock::time_point now);

  // Reports the copies left out of texts whose period is over at `now`.
  void Sweep(Clock::time_point now);

  // Reports every count of copies left out now.
  void Flush();

 private:
  struct Text {
    Clock::time_point until;
    std::uint64_t left_out = 0;
  };

  void ReportLeftOut(std::string_view line, std::uint64_t count);
  void SweepLocked(Clock::time_point now);

  // Request values make texts: their number is bounded, and lines beyond
  // the bound are only counted.
  static constexpr std::size_t kMaxTexts = 1024;

  const Sink sink_;
  const Clock::duration period_;
  std::mutex mutex_;
  std::unordered_map<std::string, Text> texts_;
  std::uint64_t untracked_left_out_ = 0;
  Clock::time_point next_sweep_{};
};

// A WARN record that a request may print (bad input, a record that does not
// decode, a failing dependency): limited as above, to standard output. The
// only way request-path code reports.
void Warn(std::string_view line);

// The same, to standard error.
void WarnErr(std::string_view line);

}  // namespace common
