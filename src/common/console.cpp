#include "common/console.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace common {
namespace {

std::mutex& WriteMutex() {
  static std::mutex m;
  return m;
}

void WriteLine(int fd, std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  std::lock_guard lock(WriteMutex());
  const char* p = buf.data();
  std::size_t left = buf.size();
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

}  // namespace

void Out(std::string_view line) { WriteLine(STDOUT_FILENO, line); }
void Err(std::string_view line) { WriteLine(STDERR_FILENO, line); }

}  // namespace common
