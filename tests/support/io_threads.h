#pragma once

// An io_context served by I/O threads, as in the server, kept running by a
// work guard until Stop (or destruction), and a way to run one task on it
// and wait for the result.

#include <gtest/gtest.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace test_support {

class IoThreads {
 public:
  explicit IoThreads(int count = 2) : work_(ioc_.get_executor()) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  ~IoThreads() { Stop(); }
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  boost::asio::io_context& context() { return ioc_; }
  boost::asio::any_io_executor executor() { return ioc_.get_executor(); }

  // Runs `task` on the threads and waits for it; a task that does not end
  // within `limit` fails the test and ends the process (it cannot be
  // abandoned safely while it runs).
  template <typename T>
  T Run(boost::asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto future = boost::asio::co_spawn(ioc_, std::move(task), boost::asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "task did not finish";
      std::abort();
    }
    return future.get();
  }

  // Lets the threads finish and joins them. Idempotent.
  void Stop() {
    work_.reset();
    ioc_.stop();
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace test_support
