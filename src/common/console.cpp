#include "common/console.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "common/line_log.h"

namespace common {
namespace {

RateLimitedOut& OutWarnings();
RateLimitedOut& ErrWarnings();

void WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report to
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Lines are collected and written by a background thread every few
// milliseconds, or at once when a buffer grows large, so that a request
// printing many warnings does not pay a system call for each. Whole lines
// only: lines from concurrent requests never mix. At exit what is buffered
// is written, and later lines (from other objects' destructors) go out at
// once. The console itself is never destroyed.
class Console {
 public:
  Console() : flusher_([this](std::stop_token stop) { Run(stop); }) {}

  void Add(int fd, std::string_view line) {
    std::unique_lock lock(mutex_);
    std::string& buffer = fd == STDERR_FILENO ? err_ : out_;
    buffer.append(line);
    buffer.push_back('\n');
    if (direct_ || buffer.size() >= kFlushBytes) {
      std::string text = std::exchange(buffer, {});
      std::lock_guard write_lock(write_mutex_);
      lock.unlock();
      WriteAll(fd, text);
    } else {
      wake_.notify_one();
    }
  }

  // From here on every line is written at once.
  void Finish() {
    OutWarnings().Flush();
    ErrWarnings().Flush();
    {
      std::lock_guard lock(mutex_);
      direct_ = true;
    }
    Flush();
  }

  void Flush() {
    std::unique_lock lock(mutex_);
    std::string out = std::exchange(out_, {});
    std::string err = std::exchange(err_, {});
    std::lock_guard write_lock(write_mutex_);
    lock.unlock();
    if (!out.empty()) WriteAll(STDOUT_FILENO, out);
    if (!err.empty()) WriteAll(STDERR_FILENO, err);
  }

 private:
  static constexpr std::size_t kFlushBytes = 64 * 1024;
  static constexpr std::chrono::milliseconds kFlushEvery{10};
  static constexpr std::chrono::milliseconds kSweepEvery{250};

  void Run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      {
        std::unique_lock lock(mutex_);
        // Waking now and then reports the warnings left out even when
        // nothing else is printed.
        wake_.wait_for(lock, stop, kSweepEvery, [this] { return !out_.empty() || !err_.empty(); });
      }
      if (stop.stop_requested()) return;
      const auto now = RateLimitedOut::Clock::now();
      OutWarnings().Sweep(now);
      ErrWarnings().Sweep(now);
      // Let a burst of lines gather before writing them together.
      std::this_thread::sleep_for(kFlushEvery);
      Flush();
    }
  }

  std::mutex mutex_;
  std::mutex write_mutex_;  // keeps the order of writes to one stream
  std::condition_variable_any wake_;
  std::string out_;
  std::string err_;
  bool direct_ = false;
  std::jthread flusher_;
};

Console& TheConsole() {
  static Console* const console = [] {
    auto* created = new Console();
    std::atexit([] { TheConsole().Finish(); });
    return created;
  }();
  return *console;
}

RateLimitedOut& OutWarnings() {
  static auto* const warnings = new RateLimitedOut(
      [](std::string_view line) { TheConsole().Add(STDOUT_FILENO, Record("WARN", line)); });
  return *warnings;
}

RateLimitedOut& ErrWarnings() {
  static auto* const warnings = new RateLimitedOut(
      [](std::string_view line) { TheConsole().Add(STDERR_FILENO, Record("WARN", line)); });
  return *warnings;
}

}  // namespace

std::string Record(std::string_view level, std::string_view message) {
  std::string line = IsoTimestamp();
  line += ' ';
  line.append(level);
  line += ' ';
  AppendOneLine(line, message);
  return line;
}

void Out(std::string_view line) { TheConsole().Add(STDOUT_FILENO, Record("INFO", line)); }
void Error(std::string_view line) { TheConsole().Add(STDOUT_FILENO, Record("ERROR", line)); }
void Err(std::string_view line) { TheConsole().Add(STDERR_FILENO, Record("ERROR", line)); }
void FlushConsole() { TheConsole().Flush(); }

void Print(std::string_view text) {
  TheConsole().Flush();
  WriteAll(STDOUT_FILENO, std::string(text));
}

void PrintErr(std::string_view text) {
  TheConsole().Flush();
  WriteAll(STDERR_FILENO, std::string(text));
}

RateLimitedOut::RateLimitedOut(Sink sink, Clock::duration period) : sink_(std::move(sink)), period_(period) {}

void RateLimitedOut::Out(std::string_view line, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (now >= next_sweep_) SweepLocked(now);
  auto found = texts_.find(std::string(line));
  if (found == texts_.end()) {
    if (texts_.size() >= kMaxTexts) {
      ++untracked_left_out_;
      return;
    }
    texts_.emplace(std::string(line), Text{now + period_, 0});
    sink_(line);
    return;
  }
  Text& text = found->second;
  if (now < text.until) {
    ++text.left_out;
    return;
  }
  ReportLeftOut(line, std::exchange(text.left_out, 0));
  text.until = now + period_;
  sink_(line);
}

void RateLimitedOut::Flush() {
  std::lock_guard lock(mutex_);
  SweepLocked(Clock::time_point::max());
}

void RateLimitedOut::Sweep(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  SweepLocked(now);
}

void RateLimitedOut::SweepLocked(Clock::time_point now) {
  for (auto it = texts_.begin(); it != texts_.end();) {
    if (now < it->second.until) {
      ++it;
      continue;
    }
    ReportLeftOut(it->first, it->second.left_out);
    it = texts_.erase(it);
  }
  if (untracked_left_out_ > 0) {
    sink_("(" + std::to_string(std::exchange(untracked_left_out_, 0)) + " more lines left out)");
  }
  next_sweep_ = now < Clock::time_point::max() - period_ ? now + period_ : now;
}

void RateLimitedOut::ReportLeftOut(std::string_view line, std::uint64_t count) {
  if (count == 0) return;
  std::string report =
      "(" + std::to_string(count) + (count == 1 ? " more line" : " more lines") + " left out: ";
  report.append(line);
  report.push_back(')');
  sink_(report);
}

void Warn(std::string_view line) { OutWarnings().Out(line); }
void WarnErr(std::string_view line) { ErrWarnings().Out(line); }

}  // namespace common
