#pragma once

#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

namespace common {

// An append-only log file whose lines read
//   YYYY/MM/DD HH:MM:SS file.cpp:123: message
// in local time, with the file name and line of the code that wrote them.
// Writes are serialised, so concurrent lines never interleave. A log that
// could not be opened drops its lines silently.
class LineLog {
 public:
  LineLog() = default;
  ~LineLog();
  LineLog(const LineLog&) = delete;
  LineLog& operator=(const LineLog&) = delete;

  // Opens (creating if missing, appending, mode 0666 before umask) the file
  // at `path`. Returns the error text on failure, empty on success.
  std::string Open(const std::string& path);

  // Opens the file of the last successful Open again (after logrotate moved
  // it away). Returns the error text on failure, keeping the old file.
  std::string Reopen();

  void Write(std::string_view message, std::source_location where = std::source_location::current());

 private:
  std::mutex mutex_;
  int fd_ = -1;
  std::string path_;
};

// The local date and time as "YYYY/MM/DD HH:MM:SS", the stamp of log lines
// and of the warnings written to standard error.
std::string LocalTimestamp();

}  // namespace common
