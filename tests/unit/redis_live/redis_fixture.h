#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/redis_pool.h"
#include "support/io_threads.h"
#include "support/test_env.h"

namespace redis_test {

// A key unique to this process and call, so runs never see each other's data.
std::string UniqueKey(const std::string& name);

// A free loopback TCP port (nothing listens on it right after).
int FreePort();

// A redis-server of the test's own, for cases that stop, pause or reconfigure
// the server. Stopped on destruction.
class LocalRedis {
 public:
  explicit LocalRedis(std::vector<std::string> extra_args = {}, int port = 0);
  ~LocalRedis();
  LocalRedis(const LocalRedis&) = delete;
  LocalRedis& operator=(const LocalRedis&) = delete;

  bool Start();  // returns once it answers PING (false if it never does)
  void Stop();   // SIGKILL and wait
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  net::RedisOptions Options() const;

 private:
  std::vector<std::string> extra_args_;
  int port_;
  pid_t pid_ = -1;
};

// An io_context run by two threads, as in the server.
using IoThreads = test_support::IoThreads;

}  // namespace redis_test

#define REQUIRE_SHARED_REDIS(options_var)                            \
  auto options_var##_maybe = ::test_support::RedisFromEnvironment(); \
  if (!options_var##_maybe) GTEST_SKIP() << "redis_port is not set"; \
  net::RedisOptions options_var = *options_var##_maybe
