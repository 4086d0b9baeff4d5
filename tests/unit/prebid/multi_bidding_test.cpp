#include "addelivery/delivery/multi_bidding.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <map>
#include <string>
#include <vector>

namespace addelivery::delivery {
namespace {

namespace asio = boost::asio;
using structure::AdSourceDetails;
using structure::ToviraOutputPtr;

TEST(MultiBidding, PricesPickTheWinner) {
  struct Case {
    double prebid, rtb, direct;
    std::map<int, double> shares;  // winner type -> expected share of draws
  };
  const Case cases[] = {
      {1.5, 1.2, 1.0, {{0, 1.0}}},
      {1.2, 1.2, 1.0, {{1, 1.0}}},  // Prebid-RTB tie goes to RTB
      {1.0, 1.2, 1.3, {{2, 1.0}}},
      {1.0, 1.2, 1.2, {{1, 0.5}, {2, 0.5}}},
      {1.5, 1.2, 1.5, {{0, 0.5}, {2, 0.5}}},
      {1.2, 1.2, 1.2, {{0, 1 / 3.0}, {1, 1 / 3.0}, {2, 1 / 3.0}}},
      {0, 0, 0.4, {{2, 1.0}}},
  };
  common::SeededRandom random(11);
  constexpr int kDraws = 3000;
  for (const Case& c : cases) {
    std::map<int, int> counts;
    for (int i = 0; i < kDraws; ++i) {
      const auto winner = PickMultiWinner(c.prebid, c.rtb, c.direct, random);
      ASSERT_TRUE(winner);
      ++counts[static_cast<int>(*winner)];
    }
    for (const auto& [type, count] : counts) {
      ASSERT_TRUE(c.shares.contains(type)) << c.prebid << " " << c.rtb << " " << c.direct << " gave " << type;
      EXPECT_NEAR(count / double(kDraws), c.shares.at(type), 0.05) << type;
    }
  }
  EXPECT_FALSE(PickMultiWinner(0, 0, 0, random));
}

TEST(MultiBidding, OnlyAPlainNonNegativePriceCompetes) {
  const std::pair<const char*, double> cases[] = {
      {"1.5", 1.5}, {"0", 0},   {"", 0},    {"abc", 0},  {"-2", 0},
      {"1e400", 0}, {"NaN", 0}, {"Inf", 0}, {"1.5x", 0}, {"2e3", 2000},
  };
  for (const auto& [text, price] : cases) EXPECT_EQ(PrebidPriceOf(text), price) << text;
}

// Records what the decision asked its steps to do.
struct Fixture {
  ToviraOutputPtr ctx = std::make_shared<structure::ToviraOutput>();
  std::vector<std::string> calls;
  capping::Admission admission = capping::Admission::kAdmitted;
  common::SeededRandom random{3};

  Fixture() {
    ctx->Bidding_currency = "USD";
    ctx->MultiAdFinalDir.Adsourceid = "direct-1";
    ctx->MultiAdFinalDir.Adformat = "Banner";
    ctx->MultiAdFinalDir.Adtype = "B_IMG";
    ctx->MultiAdFinalRTB.Ads.Adtype = 1;
    ctx->MultiAdFinalRTB.Ads.Response.Cur = "USD";
  }

  MultiBiddingServices Services() {
    MultiBiddingServices s;
    s.prebid = [this](ToviraOutputPtr c) -> asio::awaitable<void> {
      calls.push_back("prebid:" + c->Is_Prebidwon);
      co_return;
    };
    s.rtb_render = [this](ToviraOutputPtr, adrtb::RTBResponse) -> asio::awaitable<void> {
      calls.push_back("rtb");
      co_return;
    };
    s.rtb_win = [this](const asio::any_io_executor&, const adrtb::RTBResponse&,
                       const structure::ToviraOutput&) { calls.push_back("rtb-win"); };
    s.direct.banner = [this](AdSourceDetails a, ToviraOutputPtr) -> asio::awaitable<void> {
      calls.push_back("banner:" + a.Adsourceid);
      co_return;
    };
    s.direct.admit = [this](AdSourceDetails a,
                            capping::CapEnforcement) -> asio::awaitable<capping::Admission> {
      calls.push_back("admit:" + a.Adsourceid);
      co_return admission;
    };
    s.log = [this](std::string_view line) { calls.push_back(std::string(line.substr(0, line.find('\n')))); };
    s.random = &random;
    return s;
  }

  void Run(const char* prebid, double rtb, double direct) {
    ctx->MultiadPrebidCPM = prebid;
    ctx->PrgrmPrice = rtb;
    ctx->DrtPrice = direct;
    asio::io_context ioc;
    asio::co_spawn(ioc, MultiAdBiddingCal(ctx, Services()), asio::detached);
    ioc.run();
  }
};

using Calls = std::vector<std::string>;

TEST(MultiBidding, PrebidWinAnswersPrebidwon) {
  Fixture f;
  f.Run("1.5", 1.2, 1.0);
  EXPECT_EQ(f.calls, Calls{"prebid:Yes"});
  EXPECT_EQ(f.ctx->MultiadWinAdType, 0);
  EXPECT_TRUE(f.ctx->AdDelivered);
}

TEST(MultiBidding, RtbWinIsLoggedCountedAndRendered) {
  Fixture f;
  f.Run("1.0", 1.2, 1.0);
  EXPECT_EQ(f.calls, (Calls{"Winning AdType: RTB Banner Ad", "rtb-win", "rtb"}));
  EXPECT_EQ(f.ctx->MultiadWinAdType, 1);

  Fixture video;
  video.ctx->MultiAdFinalRTB.Ads.Adtype = 2;
  video.ctx->MultiAdFinalRTB.Ads.Response.Cur = "KRW";  // not the bidding currency: nothing shown
  video.Run("", 1.2, 0);
  EXPECT_EQ(video.calls, Calls{"Winning AdType: RTB Video Ad"});
  EXPECT_TRUE(video.ctx->AdDelivered);
}

TEST(MultiBidding, PacedDirectWinnerIsAdmittedBeforeItIsShown) {
  Fixture f;
  f.ctx->MultiAdFinalDir.Capping.Pacing = "asap";
  f.Run("0.5", 0, 2.0);
  EXPECT_EQ(f.calls, (Calls{"Winning AdType: Direct Ad", "admit:direct-1", "banner:direct-1"}));
  EXPECT_EQ(f.ctx->MultiadWinAdType, 2);

  Fixture refused;
  refused.ctx->MultiAdFinalDir.Capping.Pacing = "even";
  refused.admission = capping::Admission::kRefused;
  refused.Run("0.5", 0, 2.0);
  EXPECT_EQ(refused.calls, (Calls{"Winning AdType: Direct Ad", "admit:direct-1", "prebid:Yes"}));
  EXPECT_EQ(refused.ctx->MultiadWinAdType, 0);

  Fixture alone;
  alone.ctx->MultiAdFinalDir.Capping.Pacing = "even";
  alone.admission = capping::Admission::kRefused;
  alone.Run("junk", 0, 2.0);
  EXPECT_FALSE(alone.ctx->AdDelivered);  // nothing left: the walk goes on

  Fixture unpaced;
  unpaced.Run("-5", 0, 2.0);
  EXPECT_EQ(unpaced.calls, (Calls{"Winning AdType: Direct Ad", "banner:direct-1"}));
}

TEST(MultiBidding, NoPricesDeliverNothing) {
  Fixture f;
  f.Run("abc", 0, 0);
  EXPECT_TRUE(f.calls.empty());
  EXPECT_FALSE(f.ctx->AdDelivered);
  EXPECT_EQ(f.ctx->Is_Prebidwon, "");
}

}  // namespace
}  // namespace addelivery::delivery
