#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The process's own resources under the names of Prometheus' standard
// process collector, read from /proc when scraped.
namespace metrics {

struct ProcessReading {
  double cpu_seconds = 0;         // user + system time
  double start_time_seconds = 0;  // since the Unix epoch
  double virtual_memory_bytes = 0;
  double resident_memory_bytes = 0;
  double open_fds = 0;
  double max_fds = 0;  // the soft limit of open files
};

// The fields of /proc/<pid>/stat this reading needs: the text after the
// command name's closing parenthesis is split on blanks (the command name
// itself may hold blanks and parentheses). Nothing for a text that does
// not have them.
struct StatFields {
  std::uint64_t utime_ticks = 0;
  std::uint64_t stime_ticks = 0;
  std::uint64_t start_ticks = 0;  // after boot
  std::uint64_t vsize_bytes = 0;
  std::int64_t rss_pages = 0;
};
std::optional<StatFields> ParseProcStat(std::string_view text);

// This process now; a field that cannot be read stays 0.
ProcessReading ReadProcess();

}  // namespace metrics
