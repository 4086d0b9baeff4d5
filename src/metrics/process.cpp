#include "metrics/process.h"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace metrics {
namespace {

std::string ReadWhole(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename T>
bool Number(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// The system's boot time, "btime" of /proc/stat.
double BootTime() {
  std::ifstream in("/proc/stat");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("btime ", 0) == 0) {
      std::uint64_t seconds = 0;
      if (Number(std::string_view(line).substr(6), seconds)) return static_cast<double>(seconds);
    }
  }
  return 0;
}

}  // namespace

std::optional<StatFields> ParseProcStat(std::string_view text) {
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> fields;  // fields[0] is field 3 (state)
  std::string_view rest = text.substr(close + 1);
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  // Field n of proc(5) is fields[n - 3].
  if (fields.size() < 22) return std::nullopt;
  StatFields out;
  if (!Number(fields[14 - 3], out.utime_ticks) || !Number(fields[15 - 3], out.stime_ticks) ||
      !Number(fields[22 - 3], out.start_ticks) || !Number(fields[23 - 3], out.vsize_bytes) ||
      !Number(fields[24 - 3], out.rss_pages)) {
    return std::nullopt;
  }
  return out;
}

ProcessReading ReadProcess() {
  ProcessReading reading;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  if (const auto stat = ParseProcStat(ReadWhole("/proc/self/stat")); stat && ticks > 0) {
    reading.cpu_seconds = static_cast<double>(stat->utime_ticks + stat->stime_ticks) / ticks;
    reading.start_time_seconds = BootTime() + static_cast<double>(stat->start_ticks) / ticks;
    reading.virtual_memory_bytes = static_cast<double>(stat->vsize_bytes);
    reading.resident_memory_bytes = static_cast<double>(stat->rss_pages) * page;
  }
  std::error_code ec;
  std::size_t fds = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    ++fds;
  }
  // The iterator's own descriptor is one of those counted.
  reading.open_fds = static_cast<double>(fds > 0 ? fds - 1 : 0);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) reading.max_fds = static_cast<double>(limit.rlim_cur);
  return reading;
}

}  // namespace metrics
