// A server that is down, restarted, slow or paused never hangs a call.
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/task_group.h"
#include "logger/logger.h"
#include "redis_fixture.h"
#include "redisclient/redisclient.h"

namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using redis_test::IoThreads;
using redis_test::LocalRedis;

// Takes the options by value, so the caller's own copy stays as it was. Reconnect delays of 50 to
// 200 ms are short next to the 5 s that RecoversWithin gets in these tests, so several attempts
// fit in before it gives up.
net::RedisOptions Bounded(net::RedisOptions options, std::chrono::milliseconds command_timeout) {
  options.command_timeout = command_timeout;
  options.connect_timeout = 1000ms;
  options.reconnect_min = 50ms;
  options.reconnect_max = 200ms;
  return options;
}

// Starts n PINGs at once, each writing into its own slot. The vector gets its full size before the
// first spawn and is never resized, so the references handed to the children stay valid.
asio::awaitable<std::vector<net::RedisResult>> ConcurrentPings(net::RedisPool& pool, int n) {
  std::vector<net::RedisResult> results(static_cast<std::size_t>(n));
  common::TaskGroup group(co_await asio::this_coro::executor);
  for (auto& slot : results) {
    // The lambda captures nothing and takes the pool and slot as parameters. Parameters are kept
    // in the coroutine's frame, while captures would live in the temporary closure, which is gone
    // before the coroutine finishes.
    group.Spawn([](net::RedisPool& p, net::RedisResult& out) -> asio::awaitable<void> {
      net::RedisCommand ping{"PING"};
      out = co_await p.Execute(std::move(ping));
    }(pool, slot));
  }
  // The children write through references into results, so it may be returned only after all of
  // them have ended.
  co_await group.Wait();
  co_return results;
}

// Polls PING until it succeeds or `limit` has passed.
bool RecoversWithin(IoThreads& io, net::RedisPool& pool, std::chrono::milliseconds limit) {
  // The limit is checked only between calls. A PING already under way can overrun it by up to its
  // own command time-out.
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (io.Run(pool.Execute({"PING"})).ok()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(RedisFaults, ServerDownFailsEveryCallAtOnceWithAnErrorText) {
  IoThreads io;
  net::RedisOptions options;
  options.port = std::to_string(redis_test::FreePort());  // nothing listens there
  net::RedisPool pool(io.executor(), Bounded(options, 10s), 2);

  // The 120 ms pause lies between the shortest and longest reconnect delay, so later rounds can
  // meet the pool at other points of its retry cycle than the first.
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    std::vector<net::RedisResult> results = io.Run(ConcurrentPings(pool, 50));
    // Far below the 10 s command time-out: nobody waits on a dead server.
    EXPECT_LT(Clock::now() - start, 3s);
    for (const auto& r : results) {
      EXPECT_NE(r.error.find("Connection refused"), std::string::npos) << r.error;
    }
    std::this_thread::sleep_for(120ms);  // also while a reconnect attempt is due
  }
}

TEST(RedisFaults, RestartedServerIsPickedUpAgainByItself) {
  IoThreads io;
  LocalRedis server;
  ASSERT_TRUE(server.Start());
  net::RedisPool pool(io.executor(), Bounded(server.Options(), 5s), 2);
  ASSERT_TRUE(io.Run(pool.Execute({"SET", "k", "before"})).ok());

  server.Stop();
  const auto start = Clock::now();
  // The old process is already reaped here, so its port is closed. The 3 s bound is below the 5 s
  // command time-out, so even one call that waited for its time-out would break it.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(io.Run(pool.Execute({"GET", "k"})).ok());
  EXPECT_LT(Clock::now() - start, 3s) << "calls on a dead server must not wait for their time-out";

  // The new server must take the same port, because the pool still uses the options it was built
  // with.
  LocalRedis again({}, server.port());
  ASSERT_TRUE(again.Start());
  EXPECT_TRUE(RecoversWithin(io, pool, 5s));
  // Every connection of the pool is back, not just one.
  for (const auto& r : io.Run(ConcurrentPings(pool, 20))) EXPECT_TRUE(r.ok()) << r.error;
}

TEST(RedisFaults, SlowServerTimesOutWithinTheBoundAndLaterCallsWork) {
  IoThreads io;
  LocalRedis server({"--enable-debug-command", "yes"});
  ASSERT_TRUE(server.Start());
  // Two pools with one connection each: the probing one gives up after 300 ms, while the sleeper's
  // 10 s lets its 1.5 s command run to the end.
  net::RedisPool pool(io.executor(), Bounded(server.Options(), 300ms), 1);
  net::RedisPool sleeper(io.executor(), Bounded(server.Options(), 10s), 1);
  // Connects before the server is blocked, so that the GET below measures the command time-out and
  // not a connection attempt.
  ASSERT_TRUE(io.Run(pool.Execute({"PING"})).ok());

  // Redis runs commands on one thread, so this sleep holds up every other client too. The result
  // is dropped, as only the blocking matters.
  asio::co_spawn(io.executor(), sleeper.Execute({"DEBUG", "SLEEP", "1.5"}), asio::detached);
  // Gives the detached command time to reach the server first. About 1400 ms of sleep then remain,
  // so an answer before the 1200 ms bound can only be the 300 ms time-out.
  std::this_thread::sleep_for(100ms);
  const auto start = Clock::now();
  net::RedisResult slow = io.Run(pool.Execute({"GET", "k"}));
  const auto took = Clock::now() - start;
  EXPECT_EQ(slow.error, net::kRedisTimeout);
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 1200ms) << "the time-out must fire before the server wakes";

  EXPECT_TRUE(RecoversWithin(io, pool, 5s));
  for (const auto& r : io.Run(ConcurrentPings(pool, 50))) EXPECT_TRUE(r.ok()) << r.error;
}

TEST(RedisFaults, PausedServerTimesOutThenFailsFastThenRecovers) {
  IoThreads io;
  LocalRedis server;
  ASSERT_TRUE(server.Start());
  net::RedisPool pool(io.executor(), Bounded(server.Options(), 300ms), 1);
  ASSERT_TRUE(io.Run(pool.Execute({"PING"})).ok());

  // SIGSTOP freezes the process but leaves its sockets open in the kernel. Connections are
  // therefore not refused, and the call ends in a time-out instead.
  ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
  EXPECT_EQ(io.Run(pool.Execute({"PING"})).error, net::kRedisTimeout);
  // The reconnect's handshake cannot finish either; once its connect
  // time-out has passed the connection is known down and calls fail at once.
  std::this_thread::sleep_for(1300ms);
  // The sleep above covers the 1000 ms connect time-out with 300 ms to spare. The 250 ms bound is
  // below the 300 ms command time-out, so a call that waited for its time-out would fail the
  // check.
  const auto start = Clock::now();
  net::RedisResult down = io.Run(pool.Execute({"PING"}));
  EXPECT_FALSE(down.ok());
  EXPECT_LT(Clock::now() - start, 250ms) << down.error;

  ASSERT_EQ(::kill(server.pid(), SIGCONT), 0);
  EXPECT_TRUE(RecoversWithin(io, pool, 5s));
}

TEST(RedisFaults, StartUpWithServerDownLogsOneLinePerStepAndNoPassword) {
  // The access object lives for the whole process, as in the server, so the
  // threads it runs on do too.
  static IoThreads* io = new IoThreads();
  const std::string log_path = ::testing::TempDir() + "redis_startup_" + std::to_string(::getpid()) + ".log";
  ASSERT_EQ(logger::Log.Open(log_path), "");
  net::RedisOptions options;
  options.host = "127.0.0.1";
  options.port = std::to_string(redis_test::FreePort());
  // No server ever receives this password. It is set so that the search of the log below has
  // something to look for.
  options.password = "pa55-not-for-logs";

  redisclient::Init(io->executor(), options, 2);
  for (int step = 0; step < 3; ++step) {
    // Initialize yields the access object even though the server cannot be reached. The failure
    // shows only in the log.
    EXPECT_EQ(io->Run(redisclient::Access().Initialize()), &redisclient::Access());
  }
  std::ifstream in(log_path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  int lines = 0;
  // Advancing by one after each match keeps find from returning the same position forever.
  for (std::size_t at = 0; (at = log.find("Unable to connect to redis ", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_EQ(lines, 3) << log;
  EXPECT_EQ(log.find("pa55-not-for-logs"), std::string::npos);
  EXPECT_NE(log.find(" redisclient.cpp:"), std::string::npos) << "lines name the writing source file";
  std::filesystem::remove(log_path);
}

TEST(RedisFaults, PasswordIsSentAndAWrongOneIsReportedWithoutIt) {
  IoThreads io;
  LocalRedis server({"--requirepass", "right horse battery"});
  ASSERT_TRUE(server.Start());

  net::RedisOptions good = Bounded(server.Options(), 2s);
  // The password contains spaces, so it is accepted only if it reaches the server as one argument.
  good.password = "right horse battery";
  net::RedisPool authed(io.executor(), good, 1);
  EXPECT_TRUE(io.Run(authed.Execute({"SET", "k", "v"})).ok());

  net::RedisOptions bad = good;
  bad.password = "wrong staple";
  net::RedisPool refused(io.executor(), bad, 1);
  net::RedisResult r = io.Run(refused.Execute({"GET", "k"}));
  // Searching backwards from position 0 can match only at the start, which makes this a test for
  // the prefix.
  EXPECT_EQ(r.error.rfind("redis: AUTH failed: WRONGPASS", 0), 0u) << r.error;
  EXPECT_EQ(r.error.find("wrong staple"), std::string::npos);

  // Without a password the command itself is refused, so the server's NOAUTH text is expected and
  // not the AUTH failure seen above.
  net::RedisPool anonymous(io.executor(), Bounded(server.Options(), 2s), 1);
  const std::string error = io.Run(anonymous.Execute({"GET", "k"})).error;
  EXPECT_NE(error.find("NOAUTH"), std::string::npos) << error;
}

}  // namespace
