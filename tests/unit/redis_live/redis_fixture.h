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
class IoThreads {
 public:
  IoThreads();
  ~IoThreads();
  boost::asio::any_io_executor executor() { return ioc_.get_executor(); }

  // Runs `task` on the threads and waits for it (at most 60 s).
  template <typename T>
  T Run(boost::asio::awaitable<T> task) {
    auto future = boost::asio::co_spawn(ioc_, std::move(task), boost::asio::use_future);
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "task did not finish";
      std::abort();
    }
    return future.get();
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace redis_test

#define REQUIRE_SHARED_REDIS(options_var)                                       \
  auto options_var##_maybe = ::test_support::RedisFromEnvironment();                     \
  if (!options_var##_maybe) GTEST_SKIP() << "redis_port is not set";           \
  net::RedisOptions options_var = *options_var##_maybe
