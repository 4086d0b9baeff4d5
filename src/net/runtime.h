#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>

namespace net {

// The process-wide I/O context. Start-up steps create their clients on it
// before the listener runs it on `app_threads` threads.
boost::asio::io_context& IoContext();

// Number of threads that run the I/O context: the count given to
// SetIoThreads (at most 256), or the number of cores.
int IoThreads();

// Sets the thread count; called once, before the first use of IoContext().
void SetIoThreads(long count);

// Runs `task` to completion on the I/O context from the calling thread, for
// start-up steps that must finish before the listener opens. Rethrows what
// the task threw.
template <typename T>
T RunUntilDone(boost::asio::awaitable<T> task) {
  auto& ioc = IoContext();
  std::optional<T> result;
  std::exception_ptr failure;
  boost::asio::co_spawn(ioc, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) result.emplace(std::move(value));
  });
  ioc.restart();
  while (!result && !failure && ioc.run_one() > 0) {
  }
  ioc.restart();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

inline void RunUntilDone(boost::asio::awaitable<void> task) {
  auto& ioc = IoContext();
  bool done = false;
  std::exception_ptr failure;
  boost::asio::co_spawn(ioc, std::move(task), [&](std::exception_ptr e) {
    failure = e;
    done = true;
  });
  ioc.restart();
  while (!done && ioc.run_one() > 0) {
  }
  ioc.restart();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace net
