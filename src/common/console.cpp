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

namespace common {
namespace {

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

  void Run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, stop, [this] { return !out_.empty() || !err_.empty(); });
      }
      if (stop.stop_requested()) return;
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

}  // namespace

void Out(std::string_view line) { TheConsole().Add(STDOUT_FILENO, line); }
void Err(std::string_view line) { TheConsole().Add(STDERR_FILENO, line); }
void FlushConsole() { TheConsole().Flush(); }

bool RateLimitedOut::Allow(Clock::time_point now) {
  const Clock::rep at = now.time_since_epoch().count();
  Clock::rep next = next_.load(std::memory_order_relaxed);
  while (at >= next) {
    if (next_.compare_exchange_weak(next, at + period_.count(), std::memory_order_relaxed)) return true;
  }
  return false;
}

void RateLimitedOut::Out(std::string_view line) {
  if (Allow(Clock::now())) common::Out(line);
}

}  // namespace common
