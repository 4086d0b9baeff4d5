#include "common/task_group.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <string>

#include "common/spawn.h"

namespace common {
namespace asio = boost::asio;

TaskGroup::TaskGroup(asio::any_io_executor executor) : state_(std::make_shared<State>(std::move(executor))) {}

void TaskGroup::Spawn(asio::awaitable<void> task) {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->pending;
  }
  SpawnDetached(state_->executor, std::move(task), "task failed", [state = state_] { Finish(state); });
}

void TaskGroup::Finish(const std::shared_ptr<State>& state) {
  std::unique_ptr<PostedCompletion<>> waiter;
  {
    std::lock_guard lock(state->mutex);
    if (--state->pending != 0) return;
    waiter = std::move(state->waiter);
  }
  if (waiter) waiter->Post();
}

asio::awaitable<void> TaskGroup::Wait() {
  // Named, not written inside the co_await: GCC 12 destroys the by-value
  // captures of a lambda temporary in a co_await expression twice.
  auto initiation = [state = state_](auto handler) {
    auto waiter = PostedCompletion<>::Make(std::move(handler));
    {
      std::lock_guard lock(state->mutex);
      if (state->pending != 0) {
        state->waiter = std::move(waiter);
        return;
      }
    }
    waiter->Post();
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation),
                                                                       asio::use_awaitable);
}

}  // namespace common
