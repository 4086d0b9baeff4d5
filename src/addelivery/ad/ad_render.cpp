/*
 * Delivers a winning direct ad. AdRender starts the win record in the background, stops there for
 * kinds that are not banners, and otherwise fetches both tracker lists in one batch, sorts them
 * into buckets and lets RenderBanner write the markup into the request's context.
 */
#include "addelivery/ad/ad_render.h"

#include <boost/asio/this_coro.hpp>
#include <string>
#include <utility>

#include "addelivery/ad/banner_markup.h"
#include "addelivery/fetching/fetching.h"
#include "addelivery/structure/event_keys_of.h"
#include "catalogue/event_sink.h"
#include "common/spawn.h"
#include "configuration/settings.h"

namespace addelivery::ad {

namespace asio = boost::asio;

void WinStats_N(const asio::any_io_executor& executor, structure::AdSourceDetails winner,
                const structure::ToviraOutput& ctx) {
  const auto& record = catalogue::Events().track_win;
  // The recorder is an installable callable; when none is set, the win is skipped.
  if (!record) return;
  common::SpawnDetached(executor, record(structure::EventKeysOf(ctx, winner), 1), "win statistic failed");
}

asio::awaitable<AdTrackers> FetchAdTrackers(std::string adsource_id, std::string adunit_id,
                                            fetching::Client& client) {
  AdTrackers trackers;
  fetching::FetchBatch batch;
  batch.AdsourceTracker(adsource_id, trackers.adsource);
  batch.AdunitTracker(adunit_id, trackers.adunit);
  co_await batch.Run(client);
  co_return trackers;
}

asio::awaitable<void> AdRender(structure::AdSourceDetails winner, structure::ToviraOutputPtr ctx,
                               fetching::Client& client) {
  // Comes before the kind check, so that a win without a banner is counted too.
  WinStats_N(co_await asio::this_coro::executor, winner, *ctx);
  if (!IsBannerAdtype(winner.Adtype)) co_return;  // nothing to show: not delivered

  const AdTrackers fetched =
      co_await FetchAdTrackers(winner.Adsourceid, ctx->Adunit_details.Adunit_id, client);
  // The ad source's trackers are passed first and therefore precede the ad unit's within each
  // bucket.
  const TrackerBuckets trackers = GatherTrackers(fetched.adsource.Data, fetched.adunit.Data);
  RenderBanner(winner, trackers, BannerSettings::From(configuration::Current()), *ctx);
}

}  // namespace addelivery::ad
