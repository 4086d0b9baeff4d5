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
    auto future = boost::asio::co_spawn(ioc_, std::move(task), boost::asio::use_future);
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "task did not finish";
      std::abort();
    }
    return future.get();
  }

  // One raw command, to write fixtures and inspect the server.
  net::RedisResult Raw(net::RedisCommand command);

  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{ioc_.get_executor()};
  std::vector<std::thread> threads_;
  std::optional<net::RedisOptions> options_;
  redisclient::RedisClient client_;
};

}  // namespace catalogue_test
