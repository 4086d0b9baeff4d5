// The demo banner ad unit walked level by level against a real Redis: which
// sources each level gathers and which survive screening and targeting.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "addelivery/adunit/waterfall.h"
#include "addelivery/capping/capping.h"
#include "addelivery/deliverylimitation/targeting.h"
#include "net/redis_pool.h"
#include "redisclient/redisclient.h"
#include "support/io_threads.h"
#include "support/test_env.h"

namespace waterfall_test {
namespace {

namespace adunit = addelivery::adunit;
namespace structure = addelivery::structure;
namespace fetching = addelivery::fetching;

constexpr const char* kBannerAdunit = "e6c9a4f3-1d5b-4a8c-8f4e-3b2a1f0e9d8c";
std::string Demo(int n) { return "a000000" + std::to_string(n) + "-0b1c-4d2e-8f3a-4b5c6d7e8f90"; }

// What one level left after screening.
struct LevelSeen {
  std::int64_t level = 0;
  std::vector<std::string> gathered, direct, rtb, prebid;
  bool prebid_connected = false;
};

std::vector<std::string> Ids(const std::vector<structure::AdSourceDetails>& sources, bool sort) {
  std::vector<std::string> ids;
  for (const auto& source : sources) ids.push_back(source.Adsourceid);
  if (sort) std::sort(ids.begin(), ids.end());
  return ids;
}

class DemoWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto found = test_support::RedisFromEnvironment();
    if (!found) GTEST_SKIP() << "redis_host/redis_port are not set";
    const net::RedisOptions& options = *found;
    const std::string load = std::string(TOVIRA_SOURCE_DIR) + "/deploy/demo/load.sh '" + options.host +
                             "' '" + options.port + "' >/dev/null";
    ASSERT_EQ(std::system(load.c_str()), 0) << load;
    client_ = redisclient::RedisClient(std::make_shared<net::RedisPool>(io_.executor(), options, 2));
  }

  void TearDown() override {
    client_ = redisclient::RedisClient();
    io_.Stop();
  }

  // The server's screening over the test's client, statistics counted here,
  // and a direct choice that only notes the level so the walk goes on.
  adunit::WaterfallServices Services() {
    adunit::WaterfallServices services;
    auto& s = services.screening;
    auto* client = &client_;
    s.provider = [client](std::string id) { return fetching::FetchProviderDetails(std::move(id), *client); };
    s.capping = [client](structure::AdSourceDetails source) {
      return addelivery::capping::CheckAdsCapping(std::move(source), *client);
    };
    s.targeting = [client](structure::TargetingData target,
                           addelivery::deliverylimitation::DeliverLimitStruct visitor) {
      return addelivery::deliverylimitation::CheckAcls(std::move(target), std::move(visitor), *client);
    };
    s.cookie_sync = [client](std::string id) {
      return fetching::FetchProviderCookieSync(std::move(id), *client);
    };
    s.request_stat = [this](const boost::asio::any_io_executor&, const structure::ToviraOutputPtr&,
                            const structure::AdSourceDetails& source) {
      std::lock_guard lock(mutex_);
      request_stats_.push_back(source.Adsourceid);
    };
    s.response_stat = [](const boost::asio::any_io_executor&, const structure::ToviraOutputPtr&,
                         const structure::AdSourceDetails&, const std::string&) {};
    services.choice.direct = [this](structure::ToviraOutputPtr ctx,
                                    std::vector<structure::AdSourceDetails>) -> boost::asio::awaitable<void> {
      Note(*ctx);
      co_return;
    };
    services.choice.prebid = services.choice.direct;
    services.choice.programmatic =
        [](structure::ToviraOutputPtr,
           std::vector<structure::AdSourceDetails>) -> boost::asio::awaitable<void> { co_return; };
    return services;
  }

  void Note(const structure::ToviraOutput& ctx) {
    std::lock_guard lock(mutex_);
    levels_.push_back({ctx.Priority_Level, Ids(ctx.Adsource_details, false), Ids(ctx.DrtadsourceRes, true),
                       Ids(ctx.RTBAdsourcesRes, true), Ids(ctx.PrebidAdsources, true), ctx.PrebidConnected});
  }

  // A desktop Windows visitor from a private address (no country).
  structure::ToviraOutputPtr Context(std::int64_t template_width) {
    auto request = std::make_shared<net::HttpRequest>();
    request->headers = {{"User-Agent",
                         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                         "Chrome/120.0.0.0 Safari/537.36"},
                        {"X-Real-Ip", "10.1.2.3"}};
    request->remote_address = "10.1.2.3:4000";
    auto ctx = std::make_shared<structure::ToviraOutput>();
    ctx->R = request;
    ctx->Adunit_type = "async";
    ctx->Adunit_details.Adunit_type = "1";
    ctx->Globalvariable.Environment = "1";
    ctx->Banner_Template.Height = 250;
    ctx->Banner_Template.Width = template_width;
    ctx->Request_Id = "11111111-2222-4333-8444-555555555555";
    return ctx;
  }

  void Walk(structure::ToviraOutputPtr ctx) { Walk(std::move(ctx), Services()); }
  void Walk(structure::ToviraOutputPtr ctx, adunit::WaterfallServices services) {
    auto done = boost::asio::co_spawn(
        io_.context(), adunit::GetAdsourceDetails(ctx, kBannerAdunit, std::move(services), client_),
        boost::asio::use_future);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    done.get();
  }

  test_support::IoThreads io_;
  redisclient::RedisClient client_;
  std::mutex mutex_;
  std::vector<LevelSeen> levels_;
  std::vector<std::string> request_stats_;
};

using V = std::vector<std::string>;

TEST_F(DemoWalk, EveryLevelScreenedInOrder) {
  auto ctx = Context(300);
  Walk(ctx);
  // Level 1 leaves nobody: the image campaign targets Korea and fails for a
  // visitor without a country, the HTML campaign's flight ended in 2025.
  // Both were screened (and counted as requested), so the walk went on.
  ASSERT_EQ(levels_.size(), 2u);

  // Level 2: the marketplace's link banner comes first and fails its country
  // targeting; the third-party tag is direct, the SSP source programmatic.
  EXPECT_EQ(levels_[0].level, 1);
  EXPECT_EQ(levels_[0].gathered, (V{Demo(4), Demo(3), Demo(5)}));
  EXPECT_EQ(levels_[0].direct, V{Demo(3)});
  EXPECT_EQ(levels_[0].rtb, V{Demo(5)});

  // Level 3: the Prebid bidders.
  EXPECT_EQ(levels_[1].level, 2);
  EXPECT_EQ(levels_[1].gathered, V{Demo(6)});
  EXPECT_EQ(levels_[1].prebid, V{Demo(6)});
  EXPECT_TRUE(levels_[1].prebid_connected);

  EXPECT_FALSE(ctx->Internal_ad || ctx->External_ad);
  EXPECT_TRUE(ctx->PrgrmadsourceRes.empty() && ctx->PrebidAdsources.empty());
  EXPECT_EQ(ctx->Priority_Next, 2);
  // Every direct source of the three levels was counted as requested; the
  // RTB source (Demo(5)) is counted when it is called, which this walk's
  // choice steps never do.
  std::sort(request_stats_.begin(), request_stats_.end());
  EXPECT_EQ(request_stats_, (V{Demo(1), Demo(2), Demo(3), Demo(4)}));
}

TEST_F(DemoWalk, MarketplaceBannerOfAnotherSizeIsNotProcessed) {
  auto ctx = Context(728);
  Walk(ctx);
  ASSERT_EQ(levels_.size(), 2u);
  EXPECT_EQ(levels_[0].gathered, (V{Demo(3), Demo(5)}));
}

TEST_F(DemoWalk, ResumedWalkStartsAtTheGivenPosition) {
  auto ctx = Context(300);
  ctx->Adunit_type = "PrebidPriority";
  ctx->Priority_Call = 2;
  Walk(ctx);
  ASSERT_EQ(levels_.size(), 1u);
  EXPECT_EQ(levels_[0].level, 2);
  EXPECT_EQ(ctx->MultiAdformatPriority, 2);

  levels_.clear();
  auto past_end = Context(300);
  past_end->Adunit_type = "PrebidPriority";
  past_end->Priority_Call = 3;
  Walk(past_end);
  EXPECT_TRUE(levels_.empty());
}

TEST_F(DemoWalk, DeliveredLevelEndsTheWalk) {
  auto ctx = Context(300);
  adunit::WaterfallServices services = Services();
  services.choice.direct = [this](structure::ToviraOutputPtr ctx,
                                  std::vector<structure::AdSourceDetails>) -> boost::asio::awaitable<void> {
    Note(*ctx);
    ctx->Internal_ad = true;
    ctx->Html = "<div>direct</div>";
    co_return;
  };
  Walk(ctx, services);
  ASSERT_EQ(levels_.size(), 1u);
  EXPECT_EQ(levels_[0].level, 1);
  // The delivered level's lists are left as they were for the markup steps.
  EXPECT_EQ(Ids(ctx->DrtadsourceRes, true), V{Demo(3)});
  EXPECT_EQ(ctx->Priority_Next, 2);
}

}  // namespace
}  // namespace waterfall_test
