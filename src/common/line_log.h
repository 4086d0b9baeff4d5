#pragma once

#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

namespace common {

// An append-only log file whose records read
//   2027-01-04T02:57:15.123+00:00 ERROR file.cpp:123: message
// in local time with its offset from UTC, a level, and the file name and
// line of the code that wrote them; one record per line.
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

  void Write(std::string_view message, std::source_location where = std::source_location::current()) {
    Write("INFO", message, where);
  }
  void Write(std::string_view level, std::string_view message,
             std::source_location where = std::source_location::current());

 private:
  std::mutex mutex_;
  int fd_ = -1;
  std::string path_;
};

// The local date and time in ISO 8601 with milliseconds and the offset from
// UTC ("2027-01-04T02:57:15.123+00:00"), the stamp of every record.
std::string IsoTimestamp();

// Appends `message` to `line` with its line breaks turned into spaces (a
// break followed by a blank is dropped) and without a trailing one.
void AppendOneLine(std::string& line, std::string_view message);

}  // namespace common
