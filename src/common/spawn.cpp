#include "common/spawn.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <utility>

#include "common/console.h"

namespace common {
namespace {
std::atomic<std::size_t> running{0};
}  // namespace

std::size_t DetachedRunning() { return running.load(); }

void SpawnDetached(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                   std::string failure_prefix, std::function<void()> on_end) {
  ++running;
  boost::asio::co_spawn(
      executor, std::move(task),
      [prefix = std::move(failure_prefix), on_end = std::move(on_end)](std::exception_ptr error) {
        if (error) {
          try {
            std::rethrow_exception(error);
          } catch (const std::exception& e) {
            Out(prefix + ": " + e.what());
          } catch (...) {
            Out(prefix + ": unknown exception");
          }
        }
        if (on_end) on_end();
        --running;
      });
}

}  // namespace common
