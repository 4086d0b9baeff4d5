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
  if (!record) return;
  common::SpawnDetached(executor, record(structure::EventKeysOf(ctx, winner), 1), "win statistic failed");
}

asio::awaitable<void> AdRender(structure::AdSourceDetails winner, structure::ToviraOutputPtr ctx,
                               fetching::Client& client) {
  ctx->DeliveryAdType = "Direct";
  WinStats_N(co_await asio::this_coro::executor, winner, *ctx);

  structure::Adsource_Tracker adsource_trackers;
  structure::Adunit_Tracker adunit_trackers;
  fetching::FetchBatch batch;
  batch.AdsourceTracker(winner.Adsourceid, adsource_trackers);
  batch.AdunitTracker(ctx->Adunit_details.Adunit_id, adunit_trackers);
  co_await batch.Run(client);

  const TrackerBuckets trackers = GatherTrackers(adsource_trackers.Data, adunit_trackers.Data);
  RenderBanner(winner, trackers, BannerSettings::From(configuration::Current()), *ctx);
}

}  // namespace addelivery::ad
