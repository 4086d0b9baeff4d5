// Many coroutines sharing few connections get their own answers, in order.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/task_group.h"
#include "redis_fixture.h"
#include "redisclient/redisclient.h"

namespace {
namespace asio = boost::asio;
using redis_test::IoThreads;
using redis_test::UniqueKey;
using redisclient::RedisClient;

// Writes its own value, reads it back several times, and counts answers that
// belong to someone else.
asio::awaitable<void> Worker(RedisClient& client, std::string key, std::atomic<int>& wrong,
                             std::atomic<int>& failed) {
  // The value contains the key, and each worker has its own key, so a reply delivered to the wrong
  // worker cannot equal it.
  const std::string value = "value of " + key;
  if (!(co_await client.SetKey(key, value, 1)).empty()) ++failed;
  for (int round = 0; round < 5; ++round) {
    // Errors and swapped answers are counted apart, so a lost connection is not mistaken for a
    // mix-up. The counters are atomic because workers may run on different threads.
    redisclient::TextResult got = co_await client.CappingGetKey(key);
    if (!got.error.empty()) ++failed;
    else if (got.value != value) ++wrong;
  }
}

// The workers hold references to the client and both counters, so these must outlive the Wait at
// the end.
asio::awaitable<void> ManyWorkers(RedisClient& client, std::vector<std::string> keys, std::atomic<int>& wrong,
                                  std::atomic<int>& failed) {
  common::TaskGroup group(co_await asio::this_coro::executor);
  for (auto& key : keys) group.Spawn(Worker(client, key, wrong, failed));
  co_await group.Wait();
}

// With one write and five reads each, 2000 workers send 12,000 commands over two connections, so
// many replies are under way on each at once.
TEST(RedisPipelining, ConcurrentCoroutinesGetTheirOwnRepliesInOrder) {
  auto options = test_support::RedisFromEnvironment();
  if (!options) GTEST_SKIP() << "redis_port is not set";
  IoThreads io;
  RedisClient client(std::make_shared<net::RedisPool>(io.executor(), *options, 2));
  std::vector<std::string> keys;
  for (int i = 0; i < 2000; ++i) keys.push_back(UniqueKey("worker"));
  std::atomic<int> wrong = 0, failed = 0;
  io.Run(ManyWorkers(client, keys, wrong, failed));
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  // EXPECT does not end the test, so the keys are removed even when a check above has failed.
  std::vector<net::RedisCommand> cleanup;
  for (auto& key : keys) cleanup.push_back({"DEL", key});
  io.Run(client.Pipeline(std::move(cleanup)));
}

TEST(RedisPipelining, PipelineAnswersEachCommandInItsPlace) {
  auto options = test_support::RedisFromEnvironment();
  if (!options) GTEST_SKIP() << "redis_port is not set";
  IoThreads io;
  RedisClient client(std::make_shared<net::RedisPool>(io.executor(), *options, 1));
  const std::string key = UniqueKey("pipe"), hash = UniqueKey("pipe hash");
  // The missing hash field and the unknown command sit in the middle on purpose: their errors must
  // fill their own places without shifting the replies that follow.
  std::vector<net::RedisCommand> commands = {
      {"SET", key, "1"},       {"GET", key},   {"HGET", hash, "nothing"}, {"NOSUCHCOMMAND"},
      {"HSET", hash, "f", "v"}, {"HGETALL", hash}, {"INCR", key},         {"DEL", key, hash},
  };
  std::vector<net::RedisResult> results = io.Run(client.Pipeline(std::move(commands)));
  ASSERT_EQ(results.size(), 8u);
  EXPECT_EQ(results[0].reply.str, "OK");
  EXPECT_EQ(results[1].reply.str, "1");
  // A nil reply is reported as an error text, not as an empty value.
  EXPECT_EQ(results[2].error, "redis: nil");
  EXPECT_EQ(results[3].error.rfind("ERR unknown command", 0), 0u) << results[3].error;
  redisclient::TextMap fields;
  EXPECT_EQ(redisclient::ReadHash(results[5], fields), "");
  EXPECT_EQ(fields, (redisclient::TextMap{{"f", "v"}}));
  // SET stored 1, so INCR gives 2.
  EXPECT_EQ(results[6].reply.integer, 2);
  // DEL counts the keys it removed, here the string and the hash, which also leaves nothing behind
  // on the shared server.
  EXPECT_EQ(results[7].reply.integer, 2);
}

}  // namespace
