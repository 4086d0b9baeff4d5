#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

// Fan-out helper: runs a set of coroutines on an executor and lets one
// coroutine await them all.
//
//   common::TaskGroup group(executor);
//   for (auto& source : sources) group.Spawn(Screen(source));
//   co_await group.Wait();
//
// A task that throws does not take the process down: its exception is
// printed once on standard output and counts as the task's end, so Wait()
// still returns once every task is over. Spawn and Wait may be called from
// any thread; the tasks themselves run concurrently on the executor, so
// whatever they share needs its own lock.
namespace common {

// A stored completion handler, type-erased, that resumes its owner through
// the owner's own executor (never inline in the caller). Boost 1.81's
// any_completion_handler is not used: its move assignment recurses.
template <typename... Args>
class PostedCompletion {
 public:
  virtual ~PostedCompletion() = default;
  virtual void Post(Args... args) = 0;

  template <typename Handler>
  static std::unique_ptr<PostedCompletion> Make(Handler&& handler);
};

namespace detail {
template <typename Handler, typename... Args>
class PostedCompletionImpl final : public PostedCompletion<Args...> {
 public:
  explicit PostedCompletionImpl(Handler handler) : handler_(std::move(handler)) {}
  void Post(Args... args) override {
    auto executor = boost::asio::get_associated_executor(handler_);
    boost::asio::post(executor, [handler = std::move(handler_), ... args = std::move(args)]() mutable {
      std::move(handler)(std::move(args)...);
    });
  }

 private:
  Handler handler_;
};
}  // namespace detail

template <typename... Args>
template <typename Handler>
std::unique_ptr<PostedCompletion<Args...>> PostedCompletion<Args...>::Make(Handler&& handler) {
  return std::make_unique<detail::PostedCompletionImpl<std::decay_t<Handler>, Args...>>(
      std::forward<Handler>(handler));
}

class TaskGroup {
 public:
  explicit TaskGroup(boost::asio::any_io_executor executor);

  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `task` on the group's executor.
  void Spawn(boost::asio::awaitable<void> task);

  // Completes once every task spawned so far (and any spawned by them before
  // the last one ends) has finished. Only one coroutine may wait at a time.
  // After it returns, the group may be reused for a new round of tasks.
  boost::asio::awaitable<void> Wait();

 private:
  struct State {
    explicit State(boost::asio::any_io_executor ex) : executor(std::move(ex)) {}
    boost::asio::any_io_executor executor;
    std::mutex mutex;
    std::size_t pending = 0;
    std::unique_ptr<PostedCompletion<>> waiter;
  };

  static void Finish(const std::shared_ptr<State>& state);

  // Shared with the running tasks, so a group that goes out of scope early
  // leaves nothing dangling.
  std::shared_ptr<State> state_;
};

}  // namespace common
