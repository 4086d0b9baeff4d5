#include "common/line_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

std::string LocalTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  return std::string(stamp, std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local));
}

void LineLog::Write(std::string_view message, std::source_location where) {
  std::string_view file = where.file_name();
  if (const auto slash = file.rfind('/'); slash != std::string_view::npos) file = file.substr(slash + 1);

  std::string line = LocalTimestamp();
  line += ' ';
  line.append(file);
  line += ':';
  line += std::to_string(where.line());
  line += ": ";
  line.append(message);
  if (message.empty() || message.back() != '\n') line += '\n';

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
