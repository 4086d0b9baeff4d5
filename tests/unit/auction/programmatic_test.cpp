// The auction's two endings: with Multiads set the winner is only recorded
// with its price (the multi-format decision renders and counts it later);
// otherwise the win is counted and the winner rendered.

#include "addelivery/delivery/programmatic.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/event_sink.h"
#include "common/random.h"

namespace addelivery::delivery {
namespace {

namespace asio = boost::asio;
using adrtb::RTBResponse;

RTBResponse Answer(const std::string& source, double price, const std::string& adm = "<b>ad</b>") {
  RTBResponse r;
  r.Ads.Adtype = 1;
  r.Ads.Bidderid = 42;
  r.Ads.Response.Cur = "USD";
  r.Ads.Response.Tracking.Adsource_Id = source;
  adrtb::Bid bid;
  bid.Price = price;
  bid.Adm = adm;
  r.Ads.Response.Seatbid.push_back({{bid}, "s"});
  return r;
}

structure::AdSourceDetails Source(const std::string& id) {
  structure::AdSourceDetails s;
  s.Adsourceid = id;
  s.Adformat = "Banner";
  return s;
}

// Runs one auction whose calls answer from `answers` (by source id; a
// source without an entry does not bid). Returns the rendered winners' ids
// and the counted wins' ids.
struct Auction {
  std::map<std::string, RTBResponse> answers;
  std::vector<std::string> rendered;
  std::shared_ptr<std::vector<std::string>> wins = std::make_shared<std::vector<std::string>>();
  structure::ToviraOutputPtr ctx = std::make_shared<structure::ToviraOutput>();
  common::SeededRandom random{7};

  void Run(std::vector<structure::AdSourceDetails> survivors) {
    catalogue::EventSink sink;
    sink.track_win = [wins = wins](catalogue::EventKeys keys, std::int8_t) -> asio::awaitable<void> {
      wins->push_back(keys.adsource_id);
      co_return;
    };
    catalogue::InstallEventSink(sink);

    ProgrammaticServices services;
    services.call = [this](structure::ToviraOutputPtr, structure::AdSourceDetails source,
                           adrtb::ProgramaticRes& run) -> asio::awaitable<void> {
      if (auto found = answers.find(source.Adsourceid); found != answers.end()) {
        run.RTBResArray.push_back(found->second);
        run.outcomes.emplace_back(source.Adsourceid, adrtb::RtbOutcome::kBid);
      }
      co_return;
    };
    services.render = [this](structure::ToviraOutputPtr, RTBResponse final) -> asio::awaitable<void> {
      rendered.push_back(final.Ads.Response.Tracking.Adsource_Id);
      co_return;
    };
    services.random = &random;

    ctx->Bidding_currency = "USD";
    asio::io_context ioc;
    asio::co_spawn(ioc, ProgrammaticAd(ctx, std::move(survivors), services), asio::detached);
    ioc.run();
    catalogue::InstallEventSink({});
  }
};

TEST(ProgrammaticAd, MultiadsRecordsTheWinnerAndItsPriceOnly) {
  Auction a;
  a.ctx->Multiads = true;
  a.answers = {{"low", Answer("low", 1.25)}, {"high", Answer("high", 2.5, "P=${AUCTION_PRICE}")}};
  a.Run({Source("low"), Source("high"), Source("silent")});

  EXPECT_DOUBLE_EQ(a.ctx->PrgrmPrice, 2.5);
  EXPECT_EQ(a.ctx->MultiAdFinalRTB.Ads.Response.Tracking.Adsource_Id, "high");
  // The recorded answer is the one the markup will show: macros filled in.
  ASSERT_NE(adrtb::FirstBid(a.ctx->MultiAdFinalRTB), nullptr);
  EXPECT_EQ(adrtb::FirstBid(a.ctx->MultiAdFinalRTB)->Adm, "P=2.5");
  // Neither markup nor a win: the multi-format comparison does both.
  EXPECT_TRUE(a.rendered.empty());
  EXPECT_TRUE(a.wins->empty());
  EXPECT_FALSE(a.ctx->External_ad);
}

TEST(ProgrammaticAd, MultiadsWithoutAWinnerRecordsPriceZero) {
  Auction a;
  a.ctx->Multiads = true;
  a.ctx->PrgrmPrice = 9;  // an earlier level's price is overwritten
  a.answers = {{"below", Answer("below", 0.5)}};
  a.answers["below"].Ads.Floor_Price = 1.0;
  a.Run({Source("below")});

  EXPECT_EQ(a.ctx->PrgrmPrice, 0);
  EXPECT_EQ(adrtb::FirstBid(a.ctx->MultiAdFinalRTB), nullptr);
  EXPECT_TRUE(a.rendered.empty());
  EXPECT_TRUE(a.wins->empty());
}

TEST(ProgrammaticAd, WithoutMultiadsTheWinIsCountedAndRendered) {
  Auction a;
  a.answers = {{"low", Answer("low", 1.25)}, {"high", Answer("high", 2.5)}};
  a.Run({Source("low"), Source("high")});

  EXPECT_EQ(a.rendered, std::vector<std::string>{"high"});
  EXPECT_EQ(*a.wins, std::vector<std::string>{"high"});
  EXPECT_EQ(a.ctx->PrgrmPrice, 0);
}

}  // namespace
}  // namespace addelivery::delivery
