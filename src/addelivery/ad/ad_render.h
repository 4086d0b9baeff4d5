#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "addelivery/fetching/fetching.h"
#include "addelivery/structure/catalogue.h"
#include "addelivery/structure/tovira_output.h"

// Direct banner delivery: the winner's markup, its tracking addresses and
// its win statistic.
namespace addelivery::ad {

// The trackers of an ad source and of an ad unit.
struct AdTrackers {
  structure::Adsource_Tracker adsource;
  structure::Adunit_Tracker adunit;
};
// Both lists in one pipelined round trip through `client`.
boost::asio::awaitable<AdTrackers> FetchAdTrackers(std::string adsource_id, std::string adunit_id,
                                                   fetching::Client& client);

// Renders the winning direct banner ad source into the context: fetches the
// ad source's and the ad unit's trackers (one pipelined round trip), builds
// the fragment into ctx->Html with the tracking URLs, sets Internal_ad, and
// starts the win statistic in the background. An Adtype that is not a
// banner kind shows nothing and leaves the context unchanged, so nothing
// counts as delivered (the win is still recorded). The addresses come from
// the installed settings; the trackers through `client`.
boost::asio::awaitable<void> AdRender(structure::AdSourceDetails winner, structure::ToviraOutputPtr ctx,
                                      fetching::Client& client = redisclient::Access());

// Records one win of `winner` for the request in `ctx` on a detached task
// spawned on `executor`. The ids are copied before it returns, so the task
// holds no reference to the context; its outcome is not awaited.
void WinStats_N(const boost::asio::any_io_executor& executor, structure::AdSourceDetails winner,
                const structure::ToviraOutput& ctx);

}  // namespace addelivery::ad
