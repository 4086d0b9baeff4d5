#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "addelivery/structure/tovira_output.h"
#include "common/url.h"
#include "net/http_types.h"

namespace addelivery {

enum class VideoVastBody { kJson, kHtml };

struct VideoVastResult {
  std::string body;
  VideoVastBody kind = VideoVastBody::kJson;
};

// The video tag that player pages call for a further ad (retries,
// refreshes, the Prebid video page): a video winner as its JSON
// description, a banner with its auto-refresh script, a winning bid of the
// page's own auction delivered by its ad source, or the passback; "invalid
// syntax" for a tag that may not deliver. HTML only when the answer says so.
boost::asio::awaitable<VideoVastResult> VideoVastTag(const net::RequestPtr& request);

// The pieces of the flow.

// Fills the context's members from the video tag's query keys (the bid keys
// excepted) and its fixed values. Values that become element ids ("rand",
// "tagidRand") are kept only when they are plain ids.
void ReadVideoVastQuery(const common::Query& query, structure::ToviraOutput& ctx);

// Renders the ad source `adsource_id` of ad unit `adunit_id` for the
// winning bid whose price, currency and request id the context holds
// (Bidding_price, Bidding_currency, Request_Id), by the tag of ctx.Tag_id:
// an RTB video source through its auction, any other through the video
// markup. Leaves the markup in ctx.Html; an ad source missing from the
// catalogue renders nothing.
boost::asio::awaitable<void> GetDirectVideo(std::string adsource_id, std::string adunit_id,
                                            std::string provider_src_id, structure::ToviraOutputPtr ctx);

// A winning video bid handed back by a Prebid page ("Bid_AdSource" with
// "Bid_Tag", "Bid_Req", "Bid_CPM", "res_cur"): its markup, or when it
// delivers nothing the outstream player on the template's passback (empty
// when the template has none that a player can play).
boost::asio::awaitable<std::string> DeliverBid(structure::ToviraOutputPtr ctx, const common::Query& query);

// The outstream player on a video template's passback ("tag": its address,
// "link": the passback VAST link on this server), else empty.
std::string BidPassback(structure::ToviraOutput& ctx);

}  // namespace addelivery
