#include "common/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/console.h"
#include "support/console_text.h"
#include "support/io_threads.h"

namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs `body` on an io_context served by two threads, as the server does.
template <typename Body>
void RunOnThreads(Body body) {
  test_support::IoThreads io;
  io.Run(body(io.executor()), 10s);
}

asio::awaitable<void> SleepThenCount(std::chrono::milliseconds delay, std::atomic<int>& count) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  ++count;
}

asio::awaitable<void> Throw() {
  throw std::runtime_error("boom in a task");
  co_return;
}

asio::awaitable<void> SpawnAnotherThenCount(common::TaskGroup& group, std::atomic<int>& count) {
  group.Spawn(SleepThenCount(10ms, count));
  co_await SleepThenCount(0ms, count);
}

TEST(TaskGroup, WaitReturnsOnlyAfterEveryTaskEnded) {
  std::atomic<int> count = 0;
  int seen_at_wait = -1;
  RunOnThreads([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    common::TaskGroup group(ex);
    for (int i = 0; i < 50; ++i) group.Spawn(SleepThenCount(std::chrono::milliseconds(i % 7), count));
    co_await group.Wait();
    seen_at_wait = count.load();
  });
  EXPECT_EQ(seen_at_wait, 50);
}

TEST(TaskGroup, WaitWithoutTasksAndReuseAfterWait) {
  std::atomic<int> count = 0;
  RunOnThreads([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    common::TaskGroup group(ex);
    co_await group.Wait();  // nothing spawned: returns at once
    for (int round = 1; round <= 3; ++round) {
      group.Spawn(SleepThenCount(2ms, count));
      group.Spawn(SleepThenCount(0ms, count));
      co_await group.Wait();
      EXPECT_EQ(count.load(), 2 * round);
    }
  });
}

TEST(TaskGroup, ThrowingTaskIsPrintedOnceAndDoesNotStopTheOthers) {
  std::atomic<int> count = 0;
  testing::internal::CaptureStdout();
  RunOnThreads([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    common::TaskGroup group(ex);
    group.Spawn(SleepThenCount(3ms, count));
    group.Spawn(Throw());
    group.Spawn(SleepThenCount(5ms, count));
    co_await group.Wait();
  });
  const std::string out =
      test_support::Messages((common::FlushConsole(), testing::internal::GetCapturedStdout()));
  EXPECT_EQ(count.load(), 2);
  EXPECT_EQ(out, "task failed: boom in a task\n");
}

TEST(TaskGroup, TasksSpawnedByTasksAreAwaitedToo) {
  std::atomic<int> count = 0;
  RunOnThreads([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    common::TaskGroup group(ex);
    group.Spawn(SpawnAnotherThenCount(group, count));
    co_await group.Wait();
    EXPECT_EQ(count.load(), 2);
  });
}

}  // namespace
