/*
 * Runs private redis-server processes for tests and hands out keys and ports for them. A
 * LocalRedis fixes its port when built, Start forks the server and polls that port, and Stop kills
 * and reaps it, at the latest from the destructor. The stored pid links these steps: -1 means
 * there is no child.
 */
#include "redis_fixture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace redis_test {

std::string UniqueKey(const std::string& name) {
  static std::atomic<int> counter{0};
  return "redis_test:" + std::to_string(::getpid()) + ":" + std::to_string(counter++) + ":" + name;
}

// Binding to port 0 lets the kernel choose a free port, and getsockname reads the choice back. The
// socket is closed again, so the number is not reserved.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

LocalRedis::LocalRedis(std::vector<std::string> extra_args, int port)
    : extra_args_(std::move(extra_args)), port_(port == 0 ? FreePort() : port) {}

LocalRedis::~LocalRedis() { Stop(); }

// Waits up to about 5 s, as 200 attempts 25 ms apart. After a false return the pid is still set,
// so Stop cleans up the child.
bool LocalRedis::Start() {
  std::vector<std::string> args = {"redis-server", "--bind", "127.0.0.1",    "--port", std::to_string(port_),
                                   "--save",       "",       "--appendonly", "no",     "--loglevel",
                                   "warning"};
  args.insert(args.end(), extra_args_.begin(), extra_args_.end());
  pid_ = ::fork();
  if (pid_ == 0) {
    std::vector<char*> argv;
    // These pointers refer into args, which must stay unchanged until execvp.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::execvp("redis-server", argv.data());
    ::_exit(127);
  }
  // Ready once the port accepts connections.
  for (int i = 0; i < 200; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

void LocalRedis::Stop() {
  // Makes a repeated Stop harmless, and keeps kill from getting -1, which would signal every
  // process it may reach.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGCONT);  // in case a test paused it
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

net::RedisOptions LocalRedis::Options() const {
  net::RedisOptions options;
  options.host = "127.0.0.1";
  options.port = std::to_string(port_);
  return options;
}

}  // namespace redis_test
