#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "addelivery/adrtb/rtb_call.h"
#include "addelivery/delivery/programmatic.h"
#include "common/json_binding.h"
#include "common/random.h"

namespace addelivery::delivery {
namespace {

using adrtb::RTBResponse;

RTBResponse Answer(std::string source, double price, std::string cur = "USD", std::int64_t at = 1,
                   double floor = 0) {
  RTBResponse r;
  r.Ads.At = at;
  r.Ads.Floor_Price = floor;
  r.Ads.Response.Cur = std::move(cur);
  r.Ads.Response.Tracking.Adsource_Id = std::move(source);
  adrtb::Seatbid seat;
  adrtb::Bid bid;
  bid.Price = price;
  seat.Bid.push_back(bid);
  r.Ads.Response.Seatbid.push_back(seat);
  return r;
}

std::string Winner(const RTBResponse& r) { return r.Ads.Response.Tracking.Adsource_Id; }

TEST(RTBResPriceCal, ChoosesByCurrencyPriceTieAndFloor) {
  struct Case {
    const char* name;
    std::vector<RTBResponse> answers;
    std::string winner;  // empty: the empty response
  };
  const std::vector<Case> cases = {
      {"other currency only", {Answer("a", 1.2), Answer("b", 0.9)}, ""},
      {"first price", {Answer("a", 1.5), Answer("b", 2.0)}, "b"},
      {"second price without a tie", {Answer("a", 1.5), Answer("b", 2.0, "KRW", 2)}, "b"},
      {"below its floor", {Answer("a", 0.8, "KRW", 1, 1.0)}, ""},
      {"at its floor", {Answer("a", 1.0, "KRW", 1, 1.0)}, "a"},
      {"negative", {Answer("a", -1.0, "KRW")}, ""},
      // A zero or empty first answer is that source's no-bid, not the level's.
      {"zero at a floor of 0", {Answer("a", 0, "KRW")}, ""},
      {"zero first beside a real bid", {Answer("a", 0, "KRW"), Answer("b", 1.1, "KRW")}, "b"},
      {"empty first beside a real bid", {RTBResponse{}, Answer("b", 1.1, "KRW")}, "b"},
  };
  for (const Case& c : cases) {
    std::vector<RTBResponse> answers = c.answers;
    if (std::string(c.name) != "other currency only") {
      for (auto& a : answers) a.Ads.Response.Cur = "KRW";
    }
    common::SeededRandom random(1);
    EXPECT_EQ(Winner(RTBResPriceCal(answers, "KRW", random)), c.winner) << c.name;
  }
}

TEST(RTBResPriceCal, SecondPriceTieGoesToAnAnswerAfterTheTop) {
  // With at 2 and a tie, the winner is drawn among the tied answers after the
  // top one: the first 2.0 answer never wins.
  for (int seed = 0; seed < 20; ++seed) {
    common::SeededRandom random(seed);
    const std::vector<RTBResponse> answers = {Answer("top", 2.0, "USD", 2), Answer("tie", 2.0, "USD", 2),
                                              Answer("low", 1.5, "USD", 2)};
    EXPECT_EQ(Winner(RTBResPriceCal(answers, "USD", random)), "tie");
  }
}

TEST(RTBResPriceCal, OutcomesNameTheLeftOutSources) {
  common::SeededRandom random(1);
  std::vector<std::pair<std::string, adrtb::RtbOutcome>> outcomes = {{"a", adrtb::RtbOutcome::kBid},
                                                                     {"b", adrtb::RtbOutcome::kBid}};
  RTBResPriceCal({Answer("a", 1.0, "EUR"), Answer("b", 0.5, "USD", 1, 0.6)}, "USD", random, &outcomes);
  EXPECT_EQ(outcomes[0].second, adrtb::RtbOutcome::kOtherCurrency);
  EXPECT_EQ(outcomes[1].second, adrtb::RtbOutcome::kBelowFloor);
}

TEST(MacrosReplace, ReplacesEachMacroOnceAndKeepsJsonValid) {
  struct Case {
    double price;
    std::string bidid;
    std::string adm;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0.05, "x", "${AUCTION_MIN_TO_WIN}", "0.05"},  // never below 0
      {0.1, "x", "${AUCTION_MIN_TO_WIN}", "0.1"},
      {0.15, "x", "${AUCTION_MIN_TO_WIN}", "0.05"},
      {2.5, "x", "${AUCTION_MIN_TO_WIN}", "2.4"},
      {0.01, "x", "${AUCTION_MIN_TO_WIN}", "0.01"},
      {2.5, "x", "${AUCTION_PRICE}|${AUCTION_MBR}|${AUCTION_ID}|${AUCTION_CURRENCY}", "2.5|2.5|77|USD"},
      // A value holding a macro is not replaced a second time.
      {2.5, "${AUCTION_PRICE}", "${AUCTION_BID_ID}", "${AUCTION_PRICE}"},
      // A value with quotes and backslashes stays one JSON string.
      {2.5, "a\"b\\c", "${AUCTION_BID_ID}", "a\"b\\c"},
      {1e-7, "x", "${AUCTION_PRICE}", "1e-07"},
  };
  for (const Case& c : cases) {
    RTBResponse r = Answer("a", c.price);
    r.Ads.Bidderid = 77;
    r.Ads.Response.Bidid = c.bidid;
    r.Ads.Response.Seatbid[0].Bid[0].Adm = c.adm;
    RTBResponse back;
    ASSERT_EQ(common::DecodeJson(MacrosReplace(r), back), "") << c.adm;
    EXPECT_EQ(back.Ads.Response.Seatbid[0].Bid[0].Adm, c.expected) << c.adm;
  }
}

TEST(CallDeadline, CountsFromArrivalWithinTheBounds) {
  const auto arrival = std::chrono::steady_clock::time_point{};
  auto ms = [&](std::string tmax) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               adrtb::CallDeadline(arrival, tmax, 300, 1000, 10) - arrival)
        .count();
  };
  EXPECT_EQ(ms("120"), 110);
  EXPECT_EQ(ms(""), 290);
  EXPECT_EQ(ms("0"), 290);
  EXPECT_EQ(ms("-5"), 290);
  EXPECT_EQ(ms("abc"), 290);
  EXPECT_EQ(ms("99999999999"), 990);
}

TEST(PlanCall, TellsTheTimeLeftAndSkipsWhatCannotAnswer) {
  using std::chrono::milliseconds;
  const auto arrival = std::chrono::steady_clock::time_point{};
  const adrtb::CallLimits limits{300, 1000, 10, 30, 50};
  struct Case {
    const char* name;
    const char* tmax;
    long called_at_ms;  // since the request's arrival
    bool call;
    std::int64_t told;
    long deadline_ms;
  };
  const Case cases[] = {
      {"fresh request, own tmax", "120", 0, true, 80, 110},
      {"fresh request, no tmax", "", 0, true, 260, 290},
      {"tmax above the request's budget", "2000", 0, true, 960, 990},
      {"after a slow level", "2000", 700, true, 260, 990},
      {"nothing left after a slow level", "2000", 960, false, 0, 990},
      {"less left than worth calling", "300", 230, false, 30, 290},
  };
  for (const Case& c : cases) {
    const adrtb::CallPlan plan = adrtb::PlanCall(arrival, arrival + milliseconds(c.called_at_ms), c.tmax, limits);
    EXPECT_EQ(plan.call, c.call) << c.name;
    if (c.call) {
      EXPECT_EQ(plan.tmax_ms, c.told) << c.name;
    }
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(plan.deadline - arrival).count(), c.deadline_ms) << c.name;
  }
}

TEST(KeepPricedBids, NonPositivePricesAndEmptySeatsAreNoBid) {
  auto answer = [](std::vector<std::vector<double>> seats) {
    adrtb::RTBResponse r;
    for (const auto& prices : seats) {
      adrtb::Seatbid seat;
      for (const double price : prices) {
        adrtb::Bid bid;
        bid.Price = price;
        seat.Bid.push_back(bid);
      }
      r.Ads.Response.Seatbid.push_back(seat);
    }
    return r;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<double>> seats;
    bool kept;
    double first;
  };
  const Case cases[] = {
      {"no seats", {}, false, 0},
      {"a seat without bids", {{}}, false, 0},
      {"price 0", {{0}}, false, 0},
      {"negative price", {{-1}}, false, 0},
      {"NaN", {{std::nan("")}}, false, 0},
      {"empty first seat, priced second", {{}, {1.5}}, true, 1.5},
      {"zero before a priced bid", {{0, 2.0}}, true, 2.0},
  };
  for (const Case& c : cases) {
    adrtb::RTBResponse r = answer(c.seats);
    EXPECT_EQ(adrtb::KeepPricedBids(r), c.kept) << c.name;
    if (c.kept) {
      EXPECT_EQ(adrtb::FirstBid(r)->Price, c.first) << c.name;
    }
  }
}

}  // namespace
}  // namespace addelivery::delivery
