#include "addelivery/ad/rtb_markup.h"

#include <string>
#include <utility>

#include "configuration/settings.h"

namespace addelivery::ad {
namespace asio = boost::asio;

RtbKind RtbRenderKind(const structure::ToviraOutput& ctx, const adrtb::RTBResponse& final) {
  if (ctx.Multiads) {
    if (final.Ads.Adtype == 1) return RtbKind::kBanner;
    if (final.Ads.Adtype == 2) return RtbKind::kVideo;
    return RtbKind::kNothing;
  }
  const std::string& type = ctx.Temp_Generation.Template_type;
  if (type == "1") return RtbKind::kBanner;
  if (type == "2" || type == "3") return RtbKind::kVideo;
  return RtbKind::kNothing;
}

asio::awaitable<void> HighProgrammaticAdCal(structure::ToviraOutputPtr ctx, adrtb::RTBResponse final,
                                            fetching::Client& client) {
  if (!adrtb::FirstBid(final)) {
    ctx->External_ad = false;
    co_return;
  }
  // The video player markup comes with the video flow; until then a video
  // winner shows nothing.
  if (RtbRenderKind(*ctx, final) != RtbKind::kBanner) co_return;

  structure::Adsource_Tracker adsource_trackers;
  structure::Adunit_Tracker adunit_trackers;
  fetching::FetchBatch batch;
  batch.AdsourceTracker(final.Ads.Response.Tracking.Adsource_Id, adsource_trackers);
  batch.AdunitTracker(ctx->Adunit_details.Adunit_id, adunit_trackers);
  co_await batch.Run(client);

  const TrackerBuckets trackers = GatherTrackers(adsource_trackers.Data, adunit_trackers.Data);
  RenderRtbBanner(final, trackers, BannerSettings::From(configuration::Current()), *ctx);
}

}  // namespace addelivery::ad
