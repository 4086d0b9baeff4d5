// Cost of the visitor profile per request: address, GeoIP2 lookup and
// user-agent classification, alone and together. The reference is what a
// lookup costs when the database is opened and closed for every request.
#include <benchmark/benchmark.h>
#include <hiredis.h>
#include <maxminddb.h>
#include <stdlib.h>

#include <array>
#include <memory>
#include <string>

#include "addelivery/globalvariaables/geoip.h"
#include "addelivery/globalvariaables/user_agent.h"
#include "addelivery/globalvariaables/visitor_profile.h"

namespace {

using namespace addelivery::globalvariaables;

// A mix of desktop browsers, phones, an in-app web view and a crawler, so that the classifier
// takes different branches from one iteration to the next.
const std::array<const char*, 6> kAgents = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.2 "
    "Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Linux; Android 13; SAMSUNG SM-A536B) AppleWebKit/537.36 (KHTML, like Gecko) "
    "SamsungBrowser/23.0 "
    "Chrome/115.0.0.0 Mobile Safari/537.36",
    "Mozilla/5.0 (Linux; Android 12; SM-G991B Build/SP1A.210812.016; wv) AppleWebKit/537.36 (KHTML, like "
    "Gecko) "
    "Version/4.0 Chrome/108.0.5359.128 Mobile Safari/537.36 [FB_IAB/FB4A;FBAV/397.0.0.23.404;]",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2.1 "
    "Safari/605.1.15",
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
};

// IPv4 and IPv6 forms, one of them from a private range, so lookups do not repeat a single path
// through the database.
const std::array<const char*, 4> kAddresses = {"198.51.100.7", "81.2.69.170", "2001:db8:1::42", "10.1.2.3"};

// Builds a request by hand, without the HTTP parser. The index selects agent and address
// independently: i = 7 gives agent 7 % 6 = 1 and address 7 % 4 = 3.
std::shared_ptr<const net::HttpRequest> MakeRequest(std::size_t i) {
  auto r = std::make_shared<net::HttpRequest>();
  r->method = "GET";
  r->target =
      "/AdAsync?tagid=5b6f2c1e-0000-4000-8000-000000000001&bnname=Samsung+Galaxy+S21&loc=https%3A%2F%2Fpub."
      "example%2F";
  r->path = "/AdAsync";
  // Everything after the question mark. The target above contains one, so find cannot miss.
  r->raw_query = r->target.substr(r->target.find('?') + 1);
  r->query = common::Query::Parse(r->raw_query);
  // The varying address comes first in the forwarded list, followed by a fixed second hop.
  r->headers = {{"Host", "ads.example.com:8443"},
                {"User-Agent", kAgents[i % kAgents.size()]},
                {"Referer", "https://pub.example/"},
                {"X-Forwarded-For", std::string(kAddresses[i % kAddresses.size()]) + ",10.0.0.1"}};
  r->remote_address = "192.0.2.1:40000";
  return r;
}

// DoNotOptimize keeps the compiler from dropping a call whose result is not used.
void BM_ParseUserAgent(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ParseUserAgent(kAgents[i++ % kAgents.size()]));
}
BENCHMARK(BM_ParseUserAgent);

void BM_GetIp(benchmark::State& state) {
  // Built before the loop, so that only getIP is timed.
  const auto request = MakeRequest(0);
  for (auto _ : state) benchmark::DoNotOptimize(getIP(*request));
}
BENCHMARK(BM_GetIp);

void BM_SharedDatabaseLookup(benchmark::State& state) {
  // The object is local to the function, so each benchmark thread has its own and reuses it over
  // all its iterations.
  CityDatabase db;
  std::size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(db.Lookup(TOVIRA_BENCH_GEOIP_DB, kAddresses[i++ % kAddresses.size()]));
}
// Runs once with one thread and once with two, which shows whether lookups slow each other down.
BENCHMARK(BM_SharedDatabaseLookup)->ThreadRange(1, 2);

// Reference: open, look up and close on every request.
void BM_OpenLookupClosePerRequest(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    MMDB_s mmdb;
    // SkipWithError only marks the run as failed and does not leave the loop, hence the break.
    if (MMDB_open(TOVIRA_BENCH_GEOIP_DB, MMDB_MODE_MMAP, &mmdb) != MMDB_SUCCESS) {
      state.SkipWithError("cannot open the bench database");
      break;
    }
    int gai_error = 0, mmdb_error = 0;
    MMDB_lookup_result_s found =
        MMDB_lookup_string(&mmdb, kAddresses[i++ % kAddresses.size()], &gai_error, &mmdb_error);
    MMDB_entry_data_s data;
    // The strings are the path through the nested maps of the entry, and NULL ends the variable
    // argument list.
    if (found.found_entry) MMDB_get_value(&found.entry, &data, "city", "names", "en", NULL);
    benchmark::DoNotOptimize(data);
    // Closing is part of the measured cost. It must come after the use of `data`, which can point
    // into the mapped file.
    MMDB_close(&mmdb);
  }
}
BENCHMARK(BM_OpenLookupClosePerRequest);

void BM_SetAllGrobalVariables(benchmark::State& state) {
  configuration::Settings settings;
  settings.geommdb_filepath = TOVIRA_BENCH_GEOIP_DB;
  settings.webpath_protocol = "https://";
  // Twelve is the least common multiple of 6 agents and 4 addresses, so the set holds each
  // combination that MakeRequest can produce exactly once.
  std::array<std::shared_ptr<const net::HttpRequest>, 12> requests;
  for (std::size_t i = 0; i < requests.size(); ++i) requests[i] = MakeRequest(i);
  // One profile is refilled in each iteration, so its construction is not part of the timing.
  addelivery::structure::GlobalVariables profile;
  std::size_t i = 0;
  for (auto _ : state) {
    SetAllGrobalVariables(requests[i++ % requests.size()], settings, profile);
    benchmark::DoNotOptimize(profile);
  }
}
BENCHMARK(BM_SetAllGrobalVariables)->ThreadRange(1, 2);

// The yardstick: one Redis round trip (PING) on a plain blocking connection,
// the least a request pays for each catalogue read. Skipped when no Redis is
// configured (redis_host / redis_port).
void BM_RedisRoundTrip(benchmark::State& state) {
  const char* host = getenv("redis_host");
  const char* port = getenv("redis_port");
  if (!host || !port) {
    state.SkipWithError("redis_host/redis_port not set");
    return;
  }
  redisContext* redis = redisConnect(host, atoi(port));
  // redisConnect returns null when it cannot allocate a context. On a connection error it returns
  // a context with err set, which still has to be freed.
  if (!redis || redis->err) {
    state.SkipWithError("cannot connect to redis");
    if (redis) redisFree(redis);
    return;
  }
  for (auto _ : state) {
    // The call blocks until the reply has arrived, so one iteration is one full round trip. The
    // reply belongs to the caller and is freed each time.
    auto* reply = static_cast<redisReply*>(redisCommand(redis, "PING"));
    benchmark::DoNotOptimize(reply);
    freeReplyObject(reply);
  }
  redisFree(redis);
}
BENCHMARK(BM_RedisRoundTrip);

}  // namespace
