#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

namespace common {

// Runs `task` on `executor` without anyone awaiting it. An exception that
// escapes the task goes no further: it is printed as one line,
// "<failure_prefix>: <what>", on standard output. `on_end`, when given, runs
// after the task is over either way.
void SpawnDetached(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                   std::string failure_prefix, std::function<void()> on_end = {});

// Tasks started by SpawnDetached that have not ended yet (connections,
// background statistics, task groups): a stopping process waits for these.
std::size_t DetachedRunning();

}  // namespace common
