// The catalogue cache against a redis-server of the test's own: a change
// written to Redis is seen by the next read, whatever happened to the
// connections, the server or the read in flight, and the memory stays
// within its bound.

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "addelivery/fetching/fetching.h"
#include "common/json_binding.h"
#include "redisclient/redisclient.h"
#include "unit/redis_live/redis_fixture.h"

namespace cache_test {
namespace {

namespace asio = boost::asio;
namespace fetching = addelivery::fetching;
namespace structure = addelivery::structure;
using namespace std::chrono_literals;

constexpr std::size_t kBudget = 64 * 1024;

class CatalogueCache : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(redis_.Start());
    raw_ = std::make_shared<net::RedisPool>(io_.executor(), redis_.Options(), 1);
    client_ = redisclient::RedisClient::Open(io_.executor(), redis_.Options(), 2, {true, kBudget});
    ASSERT_TRUE(WaitTracking(true));
  }

  void TearDown() override {
    client_ = redisclient::RedisClient();
    raw_.reset();
    io_.Stop();
  }

  net::RedisResult Raw(net::RedisCommand command) { return io_.Run(raw_->Execute(std::move(command))); }

  // Whether the cache reaches the given state within a few seconds.
  bool WaitTracking(bool on) {
    for (int i = 0; i < 500; ++i) {
      if (client_.Cache()->Tracking() == on) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The same, retried while the raw connection is still reconnecting.
  net::RedisResult RawOnceUp(const net::RedisCommand& command) {
    net::RedisResult result;
    for (int i = 0; i < 200; ++i) {
      result = Raw(command);
      if (result.ok()) break;
      std::this_thread::sleep_for(10ms);
    }
    return result;
  }

  std::string TemplateOf(const std::string& tag_id) {
    return io_.Run(fetching::FetchTagModel(tag_id, client_)).Template_id;
  }

  // What reads of the tag give once Redis' report of the last write (or the
  // loss of a connection) has come in: reports travel on their own
  // connection, so a read issued within a fraction of a millisecond of the
  // write may still be answered from memory. Reads until `expected` shows,
  // for at most two seconds.
  std::string Settled(const std::string& tag_id, const std::string& expected) {
    std::string seen;
    for (int i = 0; i < 200; ++i) {
      seen = TemplateOf(tag_id);
      if (seen == expected) break;
      std::this_thread::sleep_for(10ms);
    }
    return seen;
  }

  redisclient::RecordCache::Stats Stats() { return client_.Cache()->Records().Statistics(); }

  redis_test::LocalRedis redis_;
  test_support::IoThreads io_;
  std::shared_ptr<net::RedisPool> raw_;
  redisclient::RedisClient client_;
};

TEST_F(CatalogueCache, TheNextReadAfterAChangeSeesIt) {
  const std::string key = structure::TagKey("t1");
  // Absent first: the absence is kept, and so is its end.
  EXPECT_EQ(TemplateOf("t1"), "");
  EXPECT_EQ(TemplateOf("t1"), "");
  ASSERT_TRUE(Raw({"HSET", key, "Template_id", "v1"}).ok());
  EXPECT_EQ(TemplateOf("t1"), "v1");
  const auto before = Stats();
  EXPECT_EQ(TemplateOf("t1"), "v1");
  EXPECT_EQ(Stats().hits, before.hits + 1) << "a held record is served from memory";

  struct Step {
    const char* what;
    std::vector<net::RedisCommand> writes;
    std::string expected;
  };
  const std::vector<Step> steps = {
      {"field written", {{"HSET", key, "Template_id", "v2"}}, "v2"},
      {"field removed", {{"HDEL", key, "Template_id"}}, ""},
      {"hash written again", {{"HSET", key, "Template_id", "v3"}}, "v3"},
      {"key deleted", {{"DEL", key}}, ""},
      {"replaced by a string", {{"SET", key, "not a hash"}}, ""},
      {"a hash again", {{"DEL", key}, {"HSET", key, "Template_id", "v4"}}, "v4"},
      {"renamed over", {{"HSET", "other", "Template_id", "v5"}, {"RENAME", "other", key}}, "v5"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(TemplateOf("t1"), TemplateOf("t1")) << "held before the change";
    for (const auto& write : step.writes) ASSERT_TRUE(Raw(write).ok()) << write[0];
    EXPECT_EQ(Settled("t1", step.expected), step.expected);
  }
}

TEST_F(CatalogueCache, AHashReadWholeIsKeptUntilItChanges) {
  const std::string key = redisclient::kTargetOsHash;
  ASSERT_TRUE(Raw({"HSET", key, "1", "Windows"}).ok());
  const auto field = [&](const std::string& name) {
    redisclient::HashResult read = io_.Run(client_.CatalogueHash(key));
    EXPECT_EQ(read.error, "");
    auto found = read.fields->find(name);
    return found == read.fields->end() ? std::string("<none>") : found->second;
  };
  EXPECT_EQ(field("1"), "Windows");
  const auto before = Stats();
  EXPECT_EQ(field("1"), "Windows");
  EXPECT_EQ(Stats().hits, before.hits + 1);
  ASSERT_TRUE(Raw({"HSET", key, "1", "Windows 11", "2", "macOS"}).ok());
  std::string seen;
  for (int i = 0; i < 200 && (seen = field("2")) != "macOS"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(seen, "macOS");
  EXPECT_EQ(field("1"), "Windows 11");
  ASSERT_TRUE(Raw({"DEL", key}).ok());
  for (int i = 0; i < 200 && (seen = field("1")) != "<none>"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(seen, "<none>");
}

TEST_F(CatalogueCache, AReadChangedWhileInFlightIsNotKept) {
  const std::string key = structure::TagKey("race");
  ASSERT_TRUE(Raw({"HSET", key, "Template_id", "old"}).ok());
  // The reply is held back until the key has been changed and the change
  // reported, as when the reply is slow and the report quick.
  fetching::FetchBatch::PipelineCall slowed =
      [this, key](std::vector<net::RedisCommand> commands) -> asio::awaitable<std::vector<net::RedisResult>> {
    std::vector<net::RedisResult> replies = co_await client_.Pipeline(std::move(commands));
    net::RedisCommand write{"HSET", key, "Template_id", "new"};
    co_await raw_->Execute(std::move(write));
    asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
    co_await timer.async_wait(asio::use_awaitable);
    co_return replies;
  };
  structure::TagGeneration tag;
  fetching::FetchBatch batch;
  batch.Tag("race", tag);
  const auto before = Stats();
  io_.Run(batch.Run(slowed, client_.Cache()));
  EXPECT_EQ(tag.Template_id, "old") << "the answer of its own time";
  EXPECT_EQ(Stats().refused, before.refused + 1);
  EXPECT_EQ(TemplateOf("race"), "new") << "the change was heard before the old answer came back";
}

TEST_F(CatalogueCache, LosingTheInvalidationConnectionDropsEverything) {
  const std::string key = structure::TagKey("sub");
  ASSERT_TRUE(Raw({"HSET", key, "Template_id", "v1"}).ok());
  EXPECT_EQ(TemplateOf("sub"), "v1");
  ASSERT_EQ(Raw({"CLIENT", "KILL", "TYPE", "pubsub"}).reply.integer, 1);
  // Nobody hears of this change: only the loss tells.
  ASSERT_TRUE(Raw({"HSET", key, "Template_id", "v2"}).ok());
  EXPECT_EQ(Settled("sub", "v2"), "v2");

  // The subscriber comes back with another id and tracking follows it.
  ASSERT_TRUE(WaitTracking(true));
  EXPECT_EQ(TemplateOf("sub"), "v2");
  const auto before = Stats();
  EXPECT_EQ(TemplateOf("sub"), "v2");
  EXPECT_EQ(Stats().hits, before.hits + 1);
  ASSERT_TRUE(Raw({"HSET", key, "Template_id", "v3"}).ok());
  EXPECT_EQ(Settled("sub", "v3"), "v3");
}

TEST_F(CatalogueCache, ReadsGoToRedisWhileNobodyHearsOfChanges) {
  const std::string key = structure::TagKey("unheard");
  ASSERT_TRUE(Raw({"HSET", key, "Template_id", "v1"}).ok());
  // The subscriber comes back but may not subscribe: tracking stays off.
  ASSERT_TRUE(Raw({"ACL", "SETUSER", "default", "-subscribe"}).ok());
  ASSERT_EQ(Raw({"CLIENT", "KILL", "TYPE", "pubsub"}).reply.integer, 1);
  ASSERT_TRUE(WaitTracking(false));
  std::this_thread::sleep_for(200ms);
  ASSERT_FALSE(client_.Cache()->Tracking());
  EXPECT_EQ(TemplateOf("unheard"), "v1");
  EXPECT_EQ(TemplateOf("unheard"), "v1");
  // No report of this change will ever come: only reading Redis sees it.
  ASSERT_TRUE(Raw({"HSET", key, "Template_id", "v2"}).ok());
  EXPECT_EQ(TemplateOf("unheard"), "v2");
  EXPECT_EQ(Stats().records, 0u);
}

TEST_F(CatalogueCache, LosingAReadingConnectionDropsEverything) {
  const std::string key = structure::TagKey("reader");
  ASSERT_TRUE(Raw({"HSET", key, "Template_id", "v1"}).ok());
  EXPECT_EQ(TemplateOf("reader"), "v1");
  EXPECT_GT(Stats().records, 0u);
  // The reading connections are the ones that track (the raw one does not).
  const std::string clients = Raw({"CLIENT", "LIST"}).reply.str;
  int killed = 0;
  for (std::size_t at = clients.find("id="); at != std::string::npos; at = clients.find("id=", at + 1)) {
    const std::string line = clients.substr(at, clients.find('\n', at) - at);
    if (line.find("flags=t") == std::string::npos) continue;
    const std::string id = line.substr(3, line.find(' ') - 3);
    killed += static_cast<int>(Raw({"CLIENT", "KILL", "ID", id}).reply.integer);
  }
  ASSERT_EQ(killed, 2) << clients;
  ASSERT_TRUE(Raw({"HSET", key, "Template_id", "v2"}).ok());
  EXPECT_EQ(Settled("reader", "v2"), "v2");
  ASSERT_TRUE(WaitTracking(true));
  ASSERT_TRUE(Raw({"HSET", key, "Template_id", "v3"}).ok());
  EXPECT_EQ(Settled("reader", "v3"), "v3");
}

TEST_F(CatalogueCache, ARestartedServerIsReadAfresh) {
  ASSERT_TRUE(Raw({"HSET", structure::TagKey("restart"), "Template_id", "before"}).ok());
  EXPECT_EQ(TemplateOf("restart"), "before");
  EXPECT_EQ(TemplateOf("restart"), "before");

  redis_.Stop();
  ASSERT_TRUE(WaitTracking(false));
  EXPECT_EQ(TemplateOf("restart"), "") << "nothing held is served while the server is gone";

  // Back empty.
  ASSERT_TRUE(redis_.Start());
  ASSERT_TRUE(WaitTracking(true));
  EXPECT_EQ(TemplateOf("restart"), "");

  // Back with another catalogue, written before anything reconnected.
  redis_.Stop();
  ASSERT_TRUE(redis_.Start());
  ASSERT_TRUE(RawOnceUp({"HSET", structure::TagKey("restart"), "Template_id", "another"}).ok());
  EXPECT_EQ(Settled("restart", "another"), "another");
  ASSERT_TRUE(WaitTracking(true));
  EXPECT_EQ(TemplateOf("restart"), "another");
  ASSERT_TRUE(Raw({"HSET", structure::TagKey("restart"), "Template_id", "changed"}).ok());
  EXPECT_EQ(Settled("restart", "changed"), "changed");
}

TEST_F(CatalogueCache, MemoryStaysWithinItsBound) {
  // A record larger than the whole budget is read every time, never held.
  const std::string huge(4 * kBudget, 'x');
  ASSERT_TRUE(Raw({"HSET", structure::TagKey("huge"), "Template_id", huge}).ok());
  EXPECT_EQ(TemplateOf("huge"), huge);
  EXPECT_EQ(TemplateOf("huge"), huge);
  EXPECT_EQ(Stats().records, 0u);

  // Many small ones: the least recently used go.
  constexpr int kTags = 200;
  for (int i = 0; i < kTags; ++i) {
    ASSERT_TRUE(
        Raw({"HSET", structure::TagKey("small" + std::to_string(i)), "Template_id", std::to_string(i)}).ok());
  }
  for (int i = 0; i < kTags; ++i) EXPECT_EQ(TemplateOf("small" + std::to_string(i)), std::to_string(i));
  const auto full = Stats();
  EXPECT_LE(full.bytes, kBudget);
  EXPECT_GT(full.records, 10u);
  EXPECT_LT(full.records, static_cast<std::size_t>(kTags));
  // The newest is held, the oldest was pushed out.
  EXPECT_EQ(TemplateOf("small" + std::to_string(kTags - 1)), std::to_string(kTags - 1));
  EXPECT_EQ(Stats().hits, full.hits + 1);
  EXPECT_EQ(TemplateOf("small0"), "0");
  EXPECT_EQ(Stats().misses, full.misses + 1);
}

// Every demo record as the delivery reads it, as JSON.
using Reader = std::function<asio::awaitable<std::string>(std::string, redisclient::RedisClient&)>;

template <class Record>
std::string Json(const Record& record) {
  return common::EncodeJson(record).text;
}

template <class Record>
std::string Json(const fetching::LevelConnections<Record>& levels) {
  std::string out = Json(levels.Details);
  for (const auto& level : levels.Levels) out += " " + level;
  return out;
}

template <auto Fetch>
Reader ReaderOf() {
  return [](std::string id, redisclient::RedisClient& client) -> asio::awaitable<std::string> {
    auto record = co_await Fetch(std::move(id), client);
    co_return Json(record);
  };
}

asio::awaitable<std::string> AdsourceWithSize(std::string id, redisclient::RedisClient& client) {
  structure::AdSourceDetails source = co_await fetching::FetchAdsourceModel(std::move(id), client);
  co_return Json(source) + " " + std::to_string(source.Width) + "x" + std::to_string(source.Height);
}

asio::awaitable<std::string> AdunitWithSize(std::string id, redisclient::RedisClient& client) {
  structure::AdUnitDetails unit = co_await fetching::FetchAdunitModel(std::move(id), client);
  co_return Json(unit) + " " + std::to_string(unit.Width) + "x" + std::to_string(unit.Height);
}

TEST_F(CatalogueCache, OffAnswersAsOnForTheDemoCatalogue) {
  const std::string load = std::string(TOVIRA_SOURCE_DIR) + "/deploy/demo/load.sh 127.0.0.1 " +
                           std::to_string(redis_.port()) + " >/dev/null";
  ASSERT_EQ(std::system(load.c_str()), 0);
  redisclient::RedisClient off = redisclient::RedisClient::Open(io_.executor(), redis_.Options(), 2, {});
  ASSERT_EQ(off.Cache(), nullptr);

  // Longest prefixes first: "AdUnit_Tracker_" before "AdUnit_".
  const std::vector<std::pair<std::string, Reader>> readers = {
      {"Adsource_Tracker_", ReaderOf<fetching::FetchAdsourceTracker>()},
      {"AdUnit_Tracker_", ReaderOf<fetching::FetchAdunitTracker>()},
      {"adunit_adsource_", ReaderOf<fetching::FetchConnDetails>()},
      {"adunit_marketplace_", ReaderOf<fetching::MarketPlaceFetchConnDetails>()},
      {"MarketPlaceAdsource_", ReaderOf<fetching::FetchConnectedAdsInMarketPlace>()},
      {"MarketPlace_", ReaderOf<fetching::FetchMarketplace>()},
      {"Payment_Settings_", ReaderOf<fetching::FetchingPublisher_share>()},
      {"Publisher_seller", ReaderOf<fetching::FetchPublisherDetails>()},
      {"Publisher_", ReaderOf<fetching::FetchPublisherDetails>()},
      {"Settings_", ReaderOf<fetching::FetchPub_settings>()},
      {"Provider_", ReaderOf<fetching::FetchProviderDetails>()},
      {"Adsource_", AdsourceWithSize},
      {"AdUnit_", AdunitWithSize},
      {"tag_temp_", ReaderOf<fetching::FetchTemplates>()},
      {"Tag_", ReaderOf<fetching::FetchTagModel>()},
  };
  std::map<std::string, int> compared;
  for (const auto& key : Raw({"KEYS", "*"}).reply.elements) {
    for (const auto& [prefix, read] : readers) {
      if (key.str.rfind(prefix, 0) != 0) continue;
      const std::string id = key.str.substr(prefix.size());
      SCOPED_TRACE(key.str);
      const std::string uncached = io_.Run(read(id, off));
      EXPECT_EQ(io_.Run(read(id, client_)), uncached) << "filling";
      EXPECT_EQ(io_.Run(read(id, client_)), uncached) << "held";
      ++compared[prefix];
      break;
    }
  }
  EXPECT_GE(compared["Adsource_"], 5);
  EXPECT_GE(compared["Tag_"], 2);
  EXPECT_GE(compared["AdUnit_"], 2);
  EXPECT_GT(Stats().hits, 0u);
  off = redisclient::RedisClient();
}

}  // namespace
}  // namespace cache_test
