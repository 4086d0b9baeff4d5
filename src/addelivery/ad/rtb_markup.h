#pragma once

// The markup of a winning RTB answer: for a banner, the bid's creative in
// its sized box with the billing pixel, impression, click and viewability
// tracking and the source's and ad unit's trackers; for a video, the
// platform's player on the bid's VAST document.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <string>

#include "addelivery/ad/banner_markup.h"
#include "addelivery/adrtb/rtb_response.h"
#include "addelivery/fetching/fetching.h"
#include "addelivery/structure/tovira_output.h"
#include "common/random.h"

namespace addelivery::ad {

// Which markup a winning answer gets.
enum class RtbKind { kNothing, kBanner, kVideo };
RtbKind RtbRenderKind(const structure::ToviraOutput& ctx, const adrtb::RTBResponse& final);

// Sends the bid's win notice (`nurl`, macros filled) in the background; an
// address that is not a web address is reported and not followed.
void SendWinNotice(const boost::asio::any_io_executor& executor, const adrtb::Bid& bid,
                   const std::string& adsource_id);

// The winner's markup: the banner, or the video player on the bid's VAST
// document, whose win notice is sent (outside the adapter flow, where the
// header-bidding wrapper sends it). An answer without a bid clears
// External_ad.
boost::asio::awaitable<void> HighProgrammaticAdCal(structure::ToviraOutputPtr ctx, adrtb::RTBResponse final,
                                                   fetching::Client& client = redisclient::Access());

}  // namespace addelivery::ad
