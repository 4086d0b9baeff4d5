// AdRender and the win statistic against real services: the trackers come
// from the Redis named by redis_host/redis_port, the win row lands in the
// ClickHouse named by click_host/click_port (read back over
// click_http_port). Each test is skipped when its service is not named.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "addelivery/ad/ad_render.h"
#include "analytics/clickClient/click_client.h"
#include "common/uuid.h"
#include "net/redis_pool.h"
#include "redisclient/redisclient.h"
#include "support/test_env.h"

namespace {

namespace asio = boost::asio;
using addelivery::structure::AdSourceDetails;
using addelivery::structure::ToviraOutput;
using namespace std::chrono_literals;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// One context for the whole binary, driven from the test thread: the
// process-wide analytics recorder binds to the executor of its first user
// and must not outlive it.
asio::io_context& Io() {
  static asio::io_context ioc;
  return ioc;
}

// Drives the context until `done` holds or `limit` has passed.
template <typename Done>
bool DriveUntil(Done done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Io().restart();
    Io().run_for(20ms);
  }
  return true;
}

void RunTask(asio::awaitable<void> task) {
  bool finished = false;
  std::exception_ptr failure;
  asio::co_spawn(Io(), std::move(task), [&](std::exception_ptr e) {
    failure = e;
    finished = true;
  });
  ASSERT_TRUE(DriveUntil([&] { return finished; }, 30s)) << "task did not finish";
  if (failure) std::rethrow_exception(failure);
}

std::string NewId() { return common::NewRandomUuid().ToString(); }

AdSourceDetails Winner(const std::string& adsource_id) {
  AdSourceDetails w;
  w.Adsourceid = adsource_id;
  w.Adtype = "B_IMG";
  w.Src_Obj = R"({"clickthrough":"https://shop.example/p?a=1&b=2"})";
  w.FileName = "c.png";
  w.Bidprice = "1.5";
  w.Provider = NewId();
  w.Request_id = NewId();
  w.Provider_Src_id = NewId();
  return w;
}

std::shared_ptr<ToviraOutput> Context(const std::string& adunit_id) {
  auto ctx = std::make_shared<ToviraOutput>();
  ctx->Adunit_details.Adunit_id = adunit_id;
  ctx->Adunit_details.Publisher = NewId();
  ctx->Tag_Generation.Tag_id = NewId();
  ctx->Tag_Generation.Template_id = NewId();
  ctx->Banner_Template.Width = 300;
  ctx->Banner_Template.Height = 250;
  ctx->Adunit_type = "async";
  return ctx;
}

class BannerRedis : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("redis_port").empty()) GTEST_SKIP() << "redis_host/redis_port are not set";
    net::RedisOptions options;
    if (!Env("redis_host").empty()) options.host = Env("redis_host");
    options.port = Env("redis_port");
    options.password = Env("redis_password");
    client_ = redisclient::RedisClient(std::make_shared<net::RedisPool>(Io().get_executor(), options, 1));
    settings_ = test_support::SettingsFromEnvironment();
    settings_.webpath_protocol = "https://";
    settings_.webpath_images = "img.example";
    settings_.script_viewability = "https://cdn.example/oav.js";
  }
  void InstallDelivery(const std::string& host) {
    settings_.webpath_delivery = host;
    configuration::Install(settings_);
  }
  void TearDown() override {
    if (!keys_.empty()) {
      std::vector<std::string> del = {"DEL"};
      del.insert(del.end(), keys_.begin(), keys_.end());
      Raw(net::RedisCommand(del.begin(), del.end()));
    }
    client_ = redisclient::RedisClient();
    DriveUntil([] { return false; }, 0s);
  }
  void Raw(net::RedisCommand command) {
    RunTask([](redisclient::RedisClient& client, net::RedisCommand command) -> asio::awaitable<void> {
      auto result = co_await client.Command(std::move(command));
      EXPECT_TRUE(result.ok()) << result.error;
    }(client_, std::move(command)));
  }
  void Hset(const std::string& key, std::vector<std::string> fields) {
    keys_.push_back(key);
    net::RedisCommand command = {"HSET", key};
    command.insert(command.end(), fields.begin(), fields.end());
    Raw(std::move(command));
  }

  redisclient::RedisClient client_;
  configuration::Settings settings_;
  std::vector<std::string> keys_;
};

TEST_F(BannerRedis, TrackersComeFromBothListsAndAddressesFromTheInstalledSettings) {
  const std::string adsource_id = NewId();
  const std::string adunit_id = NewId();
  Hset("Adsource_Tracker_" + adsource_id,
       {"Source_Id", adsource_id, "Tracker_Id", "t-1", "Trackers_Data",
        R"([{"event":"1","tracker_type":"1","tracker_src":"https://src.example/imp"},)"
        R"({"event":"3","tracker_type":"2","tracker_src":"<script>clicked()</script>"}])"});
  Hset("AdUnit_Tracker_" + adunit_id,
       {"Adunit_Id", adunit_id, "Tracker_Id", "t-2", "Trackers_Data",
        R"([{"event":"1","tracker_type":"1","tracker_src":"https://unit.example/imp"},)"
        R"({"event":"2","tracker_type":"1","tracker_src":"https://unit.example/view"}])"});

  InstallDelivery("ads-one.example");
  auto ctx = Context(adunit_id);
  RunTask(addelivery::ad::AdRender(Winner(adsource_id), ctx, client_));
  EXPECT_TRUE(ctx->Internal_ad);
  EXPECT_EQ(ctx->DeliveryAdType, "Direct");
  const std::size_t from_source = ctx->Html.find("<img src='https://src.example/imp'");
  const std::size_t from_unit = ctx->Html.find("<img src='https://unit.example/imp'");
  ASSERT_NE(from_source, std::string::npos) << ctx->Html;
  ASSERT_NE(from_unit, std::string::npos) << ctx->Html;
  EXPECT_LT(from_source, from_unit);  // the ad source's trackers come first
  // The viewable and click trackers travel in the runtime's configuration.
  const std::size_t call = ctx->Html.find("push(['banner',");
  ASSERT_NE(call, std::string::npos) << ctx->Html;
  EXPECT_NE(ctx->Html.find("https://unit.example/view", call), std::string::npos);
  EXPECT_NE(ctx->Html.find("\\u003cscript\\u003eclicked()\\u003c/script\\u003e", call), std::string::npos);
  EXPECT_NE(ctx->Html.find("<a id='checkclimg_" + ctx->Autorefreshrand + "'"), std::string::npos);
  EXPECT_TRUE(ctx->ImpUrl.starts_with("https://ads-one.example/Impression?")) << ctx->ImpUrl;

  InstallDelivery("ads-two.example");
  auto other = Context(NewId());  // an ad unit without trackers
  RunTask(addelivery::ad::AdRender(Winner(NewId()), other, client_));
  EXPECT_TRUE(other->ImpUrl.starts_with("https://ads-two.example/Impression?")) << other->ImpUrl;
  EXPECT_EQ(other->Html.find("track_"), std::string::npos);
  EXPECT_EQ(other->Html.find("Trackers\""), std::string::npos);  // none to carry
  EXPECT_TRUE(other->Internal_ad);
}

TEST(BannerWinRow, StoresEveryIdInItsColumn) {
  const std::string http_port = Env("click_http_port");
  if (Env("click_port").empty() || http_port.empty())
    GTEST_SKIP() << "click_port/click_http_port are not set";
  configuration::Install(test_support::SettingsFromEnvironment());
  catalogue::InstallEventSink(analytics::clickClient::DeliveryEventSink());
  AdSourceDetails winner = Winner(NewId());
  auto ctx = Context(NewId());
  const ToviraOutput expected_ctx = *ctx;
  addelivery::ad::WinStats_N(Io().get_executor(), winner, *ctx);
  ctx.reset();  // the task holds its own copy of the ids

  const std::string sql =
      "SELECT request_id, publisher_id, adunit_id, provider_id, adsource_id, tag_temp_id, tag_id, "
      "provider_src_id, win_count FROM tv_win_stats WHERE request_id = '" +
      winner.Request_id + "' FORMAT TSV";
  std::string row;
  const bool stored = DriveUntil(
      [&] {
        row = test_support::ClickhouseQuery(http_port, sql);
        return !row.empty();
      },
      30s);
  ASSERT_TRUE(stored) << "no win row";
  EXPECT_EQ(row, winner.Request_id + "\t" + expected_ctx.Adunit_details.Publisher + "\t" +
                     expected_ctx.Adunit_details.Adunit_id + "\t" + winner.Provider + "\t" +
                     winner.Adsourceid + "\t" + expected_ctx.Tag_Generation.Template_id + "\t" +
                     expected_ctx.Tag_Generation.Tag_id + "\t" + winner.Provider_Src_id + "\t1\n");
}

}  // namespace
