#include "common/line_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace common {

LineLog::~LineLog() {
  if (fd_ >= 0) ::close(fd_);
}

std::string LineLog::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return "open " + path + ": " + std::strerror(errno);
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  path_ = path;
  return {};
}

std::string LineLog::Reopen() {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    path = path_;
  }
  if (path.empty()) return {};
  return Open(path);
}

std::string IsoTimestamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[40];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  n += static_cast<std::size_t>(
      std::snprintf(stamp + n, sizeof stamp - n, ".%03ld", static_cast<long>(now.tv_nsec / 1000000)));
  // %z gives "+0000"; ISO 8601's extended form wants "+00:00".
  char zone[8];
  if (std::strftime(zone, sizeof zone, "%z", &local) == 5) {
    n += static_cast<std::size_t>(std::snprintf(stamp + n, sizeof stamp - n, "%.3s:%.2s", zone, zone + 3));
  }
  return std::string(stamp, n);
}

void AppendOneLine(std::string& line, std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c != '\n' && c != '\r') {
      line += c;
      continue;
    }
    const bool blank_follows = i + 1 < message.size() && (message[i + 1] == ' ' || message[i + 1] == '\t');
    if (!blank_follows && !line.empty() && line.back() != ' ') line += ' ';
  }
}

void LineLog::Write(std::string_view level, std::string_view message, std::source_location where) {
  std::string_view file = where.file_name();
  if (const auto slash = file.rfind('/'); slash != std::string_view::npos) file = file.substr(slash + 1);

  std::string line = IsoTimestamp();
  line += ' ';
  line.append(level);
  line += ' ';
  line.append(file);
  line += ':';
  line += std::to_string(where.line());
  line += ": ";
  AppendOneLine(line, message);
  line += '\n';

  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace common
