/*
 * Runs capping recordings and checks against the Redis server named by the environment, then reads
 * the keys back to see which text was stored and how long it lives. The fixture hands coroutines
 * to the I/O threads and waits for their results on the test thread. Slot times come from a
 * ManualClock, while key expiry follows the server's own time, so moving the clock changes the
 * slot but ages no key.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "addelivery/capping/capping.h"
#include "net/redis_pool.h"
#include "support/io_threads.h"
#include "support/test_env.h"

namespace addelivery::capping {
namespace {

namespace asio = boost::asio;

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kTen = 1'797'328'800'000;  // 10:00 UTC

// A pool of several connections on two I/O threads, as in the server, so
// that recordings of one source really do race.
class CappingLive : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto options = test_support::RedisFromEnvironment();
    // A skip in SetUp keeps the test body from running, but TearDown still runs, so it has to cope
    // with a client_ that never got a pool.
    if (!options) GTEST_SKIP() << "redis_port is not set";
    client_ = redisclient::RedisClient(std::make_shared<net::RedisPool>(io_.executor(), *options, 4));
  }
  void TearDown() override {
    // The pool was built on io_'s executor, so the client lets go of it before the threads are
    // stopped.
    client_ = redisclient::RedisClient();
    io_.Stop();
  }

  template <typename T>
  T Run(asio::awaitable<T> task) {
    return io_.Run(std::move(task));
  }

  // Runs `n` recordings at once and waits for all of them.
  void RecordConcurrently(int n, const structure::AdSourceDetails& adsource, const common::Clock& clock) {
    // All recordings are spawned before the first wait, since waiting inside the spawning loop
    // would run them one after another and nothing would race.
    std::vector<std::future<void>> done;
    for (int i = 0; i < n; ++i) {
      done.push_back(asio::co_spawn(io_.context(), CookieCapping(adsource.Capping, adsource, client_, clock),
                                    asio::use_future));
    }
    for (auto& f : done) {
      // The time limit turns a hung recording into a failure. ASSERT leaves only this helper, not
      // the calling test, and get() rethrows what a recording threw.
      ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
      f.get();
    }
  }

  std::string Get(const std::string& key) { return Run(client_.CappingGetKey(key)).value; }
  long long Ttl(const std::string& key) {
    // Redis answers -1 for a key without expiry and -2 for a missing key, so an expected -1 also
    // proves that the key exists.
    net::RedisCommand command{"TTL", key};
    return Run(client_.Command(std::move(command))).reply.integer;
  }

  static structure::AdSourceDetails Source(std::string pacing, std::string interval, std::int64_t count,
                                           std::int64_t end) {
    // The process id and this counter give each source keys of its own. The tests delete nothing,
    // so a shared id would start from another test's counts.
    static std::atomic<int> counter{0};
    structure::AdSourceDetails s;
    s.Adsourceid = "capping-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    s.Capping.Pacing = std::move(pacing);
    s.Capping.Cappings.Intervel = std::move(interval);
    s.Capping.Cappings.Count = count;
    s.Capping.Durations.StartHour = kTen;
    s.Capping.Durations.EndHour = end;
    return s;
  }

  test_support::IoThreads io_;
  redisclient::RedisClient client_;
};

TEST_F(CappingLive, ConcurrentDeliveriesEachCountOnce) {
  common::ManualClock clock(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(kTen + 2 * kHour)));
  const auto open = Source("asap", "total", 1000, 0);
  RecordConcurrently(40, open, clock);
  // The total is exact: if two racing recordings read the same count and both wrote it back plus
  // one, it would end below 40.
  EXPECT_EQ(Get("TOVIRAFCA_" + open.Adsourceid), "adscount=40");
  EXPECT_EQ(Get("TOVIRAFCU_" + open.Adsourceid), "start=1797328800000-end=0-impcount=1000-count=0");
  EXPECT_EQ(Ttl("TOVIRAFCA_" + open.Adsourceid), -1);
  EXPECT_TRUE(Run(CheckAdsCapping(open, client_, clock)));

  // An hourly allowance of 2 is never overrun, however many race for it.
  clock.Set(std::chrono::system_clock::time_point(std::chrono::milliseconds(kTen + 2 * kHour + 30 * 60'000)));
  // Even pacing splits the day's 48 over 24 hours, which gives impcount=2. At 12:30 two hours
  // since 10:00 are over, which leaves count=22.
  const auto hourly = Source("even", "day", 48, kTen + 48 * kHour);
  EXPECT_TRUE(Run(CheckAdsCapping(hourly, client_, clock)));
  // These recordings are not preceded by a check, so the limit has to hold inside CookieCapping
  // itself: of 20, only two may raise the count.
  RecordConcurrently(20, hourly, clock);
  EXPECT_EQ(Get("TOVIRAFCA_" + hourly.Adsourceid), "adscount=2");
  EXPECT_EQ(Get("TOVIRAFCU_" + hourly.Adsourceid),
            "start=1797328800000-end=1797339600000-impcount=2-count=22");
  const long long ttl = Ttl("TOVIRAFCU_" + hourly.Adsourceid);
  EXPECT_GT(ttl, 0);
  EXPECT_LE(ttl, 300);
  EXPECT_FALSE(Run(CheckAdsCapping(hourly, client_, clock)));
}

TEST_F(CappingLive, CookieSetorGetModes) {
  const auto source = Source("even", "day", 48, 0);
  struct Case {
    const char* prefix;
    const char* stored;  // nullptr: key absent before the call
    KeyAccess access;
    KeyExpiry expiry;
    std::string want_result;
    std::string want_value;
    bool want_ttl;
  };
  // A write replaces the value and returns an empty string. A read returns what is stored, and on
  // a missing key it stores "v", but returns it only in the 300-second mode; without expiry the
  // result is empty although the key now exists.
  const Case cases[] = {
      {"W300_", nullptr, KeyAccess::kWrite, KeyExpiry::kExpire300Seconds, "", "v", true},
      {"WKEEP_", "old", KeyAccess::kWrite, KeyExpiry::kNoExpiry, "", "v", false},
      {"RHIT_", "old", KeyAccess::kRead, KeyExpiry::kExpire300Seconds, "old", "old", false},
      {"RMISS300_", nullptr, KeyAccess::kRead, KeyExpiry::kExpire300Seconds, "v", "v", true},
      {"RMISSKEEP_", nullptr, KeyAccess::kRead, KeyExpiry::kNoExpiry, "", "v", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    const std::string key = std::string(c.prefix) + source.Adsourceid;
    if (c.stored != nullptr) Run(client_.SetKey(key, std::string(c.stored), 0));
    EXPECT_EQ(Run(CookieSetorGet(c.prefix, "v", source, c.access, c.expiry, client_)), c.want_result);
    EXPECT_EQ(Get(key), c.want_value);
    const long long ttl = Ttl(key);
    if (c.want_ttl) {
      EXPECT_GT(ttl, 0);
      EXPECT_LE(ttl, 300);
    } else {
      // For RHIT_ this shows that reading an existing key puts no expiry on it, even when the
      // 300-second mode is asked for.
      EXPECT_EQ(ttl, -1);
    }
  }
}

}  // namespace
}  // namespace addelivery::capping
