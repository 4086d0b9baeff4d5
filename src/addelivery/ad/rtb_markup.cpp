#include "addelivery/ad/rtb_markup.h"

#include <string>
#include <utility>

#include "addelivery/ad/ad_render.h"
#include "addelivery/ad/video_render.h"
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
  const RtbKind kind = RtbRenderKind(*ctx, final);
  if (kind == RtbKind::kNothing) co_return;

  const AdTrackers fetched = co_await FetchAdTrackers(final.Ads.Response.Tracking.Adsource_Id,
                                                      ctx->Adunit_details.Adunit_id, client);

  const configuration::Settings& settings = configuration::Current();
  if (kind == RtbKind::kVideo) {
    RenderRtbVideo(final, VideoTrackerEntries(fetched.adsource.Data, fetched.adunit.Data),
                   BannerSettings::From(settings), PlayerSettings::From(settings), *ctx);
    co_return;
  }
  const TrackerBuckets trackers = GatherTrackers(fetched.adsource.Data, fetched.adunit.Data);
  RenderRtbBanner(final, trackers, BannerSettings::From(settings), *ctx);
}

}  // namespace addelivery::ad
