#pragma once

// A real Redis for the catalogue tests: the server named by redis_host and
// redis_port (the tests are skipped when they are unset), a client of our
// own on two I/O threads, and ids unique to this process.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/redis_pool.h"
#include "redisclient/redisclient.h"
#include "support/io_threads.h"

namespace catalogue_test {

// An id no other run or test uses.
std::string UniqueId(const std::string& name);

class LiveCatalogue : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs `task` on the I/O threads and waits for it.
  template <typename T>
  T Run(boost::asio::awaitable<T> task) {
    return io_.Run(std::move(task));
  }

  // One raw command, to write fixtures and inspect the server.
  net::RedisResult Raw(net::RedisCommand command);

  test_support::IoThreads io_;
  std::optional<net::RedisOptions> options_;
  redisclient::RedisClient client_;
};

}  // namespace catalogue_test
