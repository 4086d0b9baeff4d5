#pragma once

// Multi-format bidding: a level that mixes direct, RTB and Prebid demand is
// decided by price once the Prebid page reports its best bid, and PrebidAd
// is the one door to the Prebid pages.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addelivery/adrtb/rtb_response.h"
#include "addelivery/delivery/direct_ad.h"
#include "addelivery/structure/catalogue.h"
#include "addelivery/structure/tovira_output.h"
#include "common/random.h"

namespace addelivery::delivery {

// The winner types as MultiadWinAdType stores them.
enum class MultiWinner { kPrebid = 0, kRtb = 1, kDirect = 2 };

// The page's "highestBidCpm": a finite, non-negative decimal number, else 0
// (a text that is not a number, a negative or an overflowing price never
// competes).
double PrebidPriceOf(std::string_view text);

// The winner among the three prices; nullopt when all are 0. A Prebid-RTB
// tie goes to RTB; a tie with direct, and a three-way tie, is drawn.
std::optional<MultiWinner> PickMultiWinner(double prebid, double rtb, double direct,
                                           common::RandomSource& random);

// The Prebid pages for a list of Prebid sources.
struct PrebidPages {
  using Page = std::function<boost::asio::awaitable<void>(structure::ToviraOutputPtr,
                                                          std::vector<structure::AdSourceDetails>)>;
  Page banner;            // the banner page (banner ad unit, banner sources)
  Page banner_and_video;  // the banner page that also takes outstream video bids
  Page video;             // the video page; unset: video sources deliver nothing
};
PrebidPages DefaultPrebidPages();

// Marks the delivery as Prebid and builds the page the sources call for: the
// multi-format banner page when the level has a Prebid video source on a
// banner ad unit, otherwise by the first source's format.
boost::asio::awaitable<void> PrebidAd(std::vector<structure::AdSourceDetails> sources,
                                      structure::ToviraOutputPtr ctx);
boost::asio::awaitable<void> PrebidAd(std::vector<structure::AdSourceDetails> sources,
                                      structure::ToviraOutputPtr ctx, const PrebidPages& pages);

// The steps of the decision, replaceable in tests.
struct MultiBiddingServices {
  std::function<boost::asio::awaitable<void>(structure::ToviraOutputPtr)> prebid;  // the "Prebidwon" answer
  std::function<boost::asio::awaitable<void>(structure::ToviraOutputPtr, adrtb::RTBResponse)> rtb_render;
  std::function<void(const boost::asio::any_io_executor&, const adrtb::RTBResponse&,
                     const structure::ToviraOutput&)>
      rtb_win;                                // the win statistic, in the background
  DirectServices direct;                      // render and admit
  std::function<void(std::string_view)> log;  // SSP log line
  common::RandomSource* random = nullptr;
};
MultiBiddingServices DefaultMultiBiddingServices();

// Compares the page's Prebid price with the level's recorded direct and RTB
// prices and delivers the winner; sets AdDelivered when a winner was
// picked. A paced direct winner whose delivery its cap refuses drops out
// and the other two are compared again.
boost::asio::awaitable<void> MultiAdBiddingCal(structure::ToviraOutputPtr ctx);
boost::asio::awaitable<void> MultiAdBiddingCal(structure::ToviraOutputPtr ctx, MultiBiddingServices services);

}  // namespace addelivery::delivery
