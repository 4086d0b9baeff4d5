#include "addelivery/ad/ad_render.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <string>
#include <utility>

#include "addelivery/ad/banner_markup.h"
#include "addelivery/fetching/fetching.h"
#include "analytics/clickClient/click_client.h"
#include "common/console.h"

namespace addelivery::ad {

namespace asio = boost::asio;

void WinStats_N(const asio::any_io_executor& executor, structure::AdSourceDetails winner,
                const structure::ToviraOutput& ctx) {
  analytics::clickClient::EventKeys keys = WinKeys(winner, ctx);
  asio::co_spawn(executor, analytics::clickClient::Track_win(std::move(keys), 1),
                 [](std::exception_ptr error) {
                   if (!error) return;
                   try {
                     std::rethrow_exception(error);
                   } catch (const std::exception& e) {
                     common::Out(std::string("win statistic failed: ") + e.what());
                   } catch (...) {
                     common::Out("win statistic failed");
                   }
                 });
}

asio::awaitable<void> AdRender(structure::AdSourceDetails winner, structure::ToviraOutputPtr ctx,
                               fetching::Client& client) {
  WinStats_N(co_await asio::this_coro::executor, winner, *ctx);
  if (!IsBannerAdtype(winner.Adtype)) co_return;  // nothing to show: not delivered

  structure::Adsource_Tracker adsource_trackers;
  structure::Adunit_Tracker adunit_trackers;
  fetching::FetchBatch batch;
  batch.AdsourceTracker(winner.Adsourceid, adsource_trackers);
  batch.AdunitTracker(ctx->Adunit_details.Adunit_id, adunit_trackers);
  co_await batch.Run(client);

  const TrackerBuckets trackers = GatherTrackers(adsource_trackers.Data, adunit_trackers.Data);
  RenderBanner(winner, trackers, BannerSettings::FromEnvironment(), *ctx);
}

}  // namespace addelivery::ad
