#include "addelivery/ad/rtb_markup.h"

#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <string>
#include <utility>

#include "addelivery/ad/ad_render.h"
#include "addelivery/ad/video_render.h"
#include "common/console.h"
#include "common/spawn.h"
#include "common/url.h"
#include "configuration/settings.h"
#include "net/http_client.h"
#include "net/outgoing_client.h"

namespace addelivery::ad {
namespace asio = boost::asio;

namespace {

// An SSP's win notice answers at once or not at all.
constexpr std::chrono::seconds kWinNoticeLimit{3};

asio::awaitable<void> GetWinNotice(std::string url, std::string adsource_id) {
  net::HttpClient* client = net::OutgoingClient();
  if (!client) co_return;
  net::HttpCall call;
  call.method = "GET";
  call.url = std::move(url);
  const net::HttpCallResult result = co_await client->Send(std::move(call), std::chrono::steady_clock::now() +
                                                                                kWinNoticeLimit);
  if (!result.Ok()) common::Warn("RTB win notice of ad source " + adsource_id + ": " + result.error_text);
}

}  // namespace

void SendWinNotice(const asio::any_io_executor& executor, const adrtb::Bid& bid, const std::string& adsource_id) {
  if (bid.Nurl.empty()) return;
  if (!common::IsWebUrl(bid.Nurl)) {
    common::Warn("RTB win notice of ad source " + adsource_id + ": not a web address");
    return;
  }
  common::SpawnDetached(executor, GetWinNotice(bid.Nurl, adsource_id), "RTB win notice failed");
}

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
    // The adapter hands the win URL to the header-bidding wrapper, which
    // sends it; every other flow tells the SSP of its win here.
    if (ctx->Adunit_type != "Adapter") {
      SendWinNotice(co_await asio::this_coro::executor, *adrtb::FirstBid(final),
                    final.Ads.Response.Tracking.Adsource_Id);
    }
    co_return;
  }
  const TrackerBuckets trackers = GatherTrackers(fetched.adsource.Data, fetched.adunit.Data);
  RenderRtbBanner(final, trackers, BannerSettings::From(settings), *ctx);
}

}  // namespace addelivery::ad
