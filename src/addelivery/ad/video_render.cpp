#include "addelivery/ad/video_render.h"

#include <boost/asio/this_coro.hpp>
#include <utility>

#include "addelivery/ad/ad_render.h"
#include "addelivery/ad/vast_impression.h"
#include "common/base64.h"
#include "common/console.h"
#include "common/number.h"
#include "common/text.h"
#include "common/url.h"
#include "common/url_signing.h"
#include "configuration/settings.h"

namespace addelivery::ad {

using common::WithQuery;

namespace asio = boost::asio;

namespace {

using structure::AdSourceDetails;
using structure::ToviraOutput;

std::string EventUrl(const AdSourceDetails& winner, const ToviraOutput& ctx, const std::string& base) {
  const auto& tag = ctx.Tag_Generation;
  // The player appends the event's name.
  return common::SignedUrl(WithQuery(base, {{"/Event_Track?req_id=", winner.Request_id},
                          {"&adsource_id=", winner.Adsourceid},
                          {"&adunitid=", ctx.Adunit_details.Adunit_id},
                          {"&provider_id=", ctx.Provider_id},
                          {"&publisher_id=", ctx.Adunit_details.Publisher},
                          {"&tagid=", tag.Tag_id},
                          {"&tagtempid=", tag.Template_id},
                          {"&pro_src_id=", winner.Provider_Src_id}}),
                           {"event"});
}

// Unsigned: callers may append a value before they sign it.
std::string ClickTracking(const AdSourceDetails& winner, const ToviraOutput& ctx, const std::string& base,
                          const std::string& referer) {
  const auto& tag = ctx.Tag_Generation;
  return WithQuery(base, {{"/Click?requestid=", winner.Request_id},
                          {"&adsourceid=", winner.Adsourceid},
                          {"&adunitid=", ctx.Adunit_details.Adunit_id},
                          {"&Providerid=", ctx.Provider_id},
                          {"&Publisherid=", ctx.Adunit_details.Publisher},
                          {"&tagid=", tag.Tag_id},
                          {"&tagtempid=", tag.Template_id},
                          {"&pro_src_id=", winner.Provider_Src_id},
                          {"&loc=", referer}});
}

// The VastGen link of an uploaded or linked video file; "V_LINK" carries
// the duration before the page address, "V_LINEAR" after it.
struct VastGenValues {
  std::string video;
  std::string click_tag;
  std::string impression;
  std::string event;
  std::string duration;
  std::string loc;
  std::string skip;
};

enum class DurationPlace { kBeforeLoc, kAfterLoc };

std::string VastGenLink(const AdSourceDetails& winner, const ToviraOutput& ctx, const PlayerSettings& player,
                        const VastGenValues& v, DurationPlace place) {
  std::string link =
      WithQuery(player.file_commonpath + "VastGen?", {{"adunitid=", ctx.Adsource_id},
                                                      {"&video=", common::Base64Encode(v.video)},
                                                      {"&name=", winner.Name},
                                                      {"&clickurl=", v.click_tag},
                                                      {"&impurl=", v.impression},
                                                      {"&track=", v.event}});
  if (place == DurationPlace::kBeforeLoc)
    return WithQuery(link, {{"&duration=", v.duration}, {"&loc=", v.loc}, {"&skipoftime=", v.skip}});
  return WithQuery(link, {{"&loc=", v.loc}, {"&duration=", v.duration}, {"&skipoftime=", v.skip}});
}

template <typename Record>
Record DecodeOrWarn(const std::string& text) {
  Record record;
  if (auto error = common::DecodeJson(text, record); !error.empty()) common::Out(error);
  return record;
}

std::string ImpressionWithLocation(const AdSourceDetails& winner, const ToviraOutput& ctx,
                                   const std::string& base, const std::string& referer) {
  const auto& tag = ctx.Tag_Generation;
  return common::SignedUrl(WithQuery(base, {{"/Impression?req_id=", winner.Request_id},
                          {"&adsource_id=", winner.Adsourceid},
                          {"&adunit_id=", ctx.Adunit_details.Adunit_id},
                          {"&provider_id=", ctx.Provider_id},
                          {"&publisher_id=", ctx.Adunit_details.Publisher},
                          {"&tagid=", tag.Tag_id},
                          {"&tagtempid=", tag.Template_id},
                          {"&pro_src_id=", winner.Provider_Src_id},
                          {"&won_price=", winner.Bidprice},
                          {"&loc=", referer},
                          {"&res_cur=", ctx.Bidding_currency},
                          {"&owned_by=", winner.Owned_by}}));
}

// The bid's VAST with its billing notice (`burl`, macros filled) as an
// Impression tracker: the SSP bills exactly when the player shows the ad.
std::string WithBillingNotice(const adrtb::Bid& bid, const std::string& adsource_id) {
  if (bid.Burl.empty()) return bid.Adm;
  if (!common::IsWebUrl(bid.Burl)) {
    common::Warn("RTB video of ad source " + adsource_id + ": its billing address is not a web address");
    return bid.Adm;
  }
  std::optional<std::string> billed = AddVastImpression(bid.Adm, bid.Burl);
  if (!billed) {
    common::Warn("RTB video of ad source " + adsource_id +
                 ": its markup is not a VAST document, so its billing notice cannot be attached");
    return bid.Adm;
  }
  return std::move(*billed);
}

}  // namespace

std::string VideoWinUrl(const AdSourceDetails& winner, const ToviraOutput& ctx,
                        const BannerSettings& settings) {
  const auto& tag = ctx.Tag_Generation;
  return common::SignedUrl(WithQuery(settings.protocol + settings.delivery, {{"/Ad_Win?req_id=", winner.Request_id},
                                                           {"&publisher_id=", ctx.Adunit_details.Publisher},
                                                           {"&adunit_id=", ctx.Adunit_details.Adunit_id},
                                                           {"&provider_id=", winner.Provider},
                                                           {"&adsource_id=", winner.Adsourceid},
                                                           {"&tagid=", tag.Tag_id},
                                                           {"&tagtempid=", tag.Template_id},
                                                           {"&pro_src_id=", winner.Provider_Src_id}}) +
                           "&won_count=1");
}

VideoAd BuildDirectVideo(const AdSourceDetails& winner, const ToviraOutput& ctx,
                         const BannerSettings& settings, const PlayerSettings& player) {
  const auto tpl = DecodeOrWarn<structure::Outstream_Template>(ctx.Temp_Generation.Settings);
  const std::int64_t skip = tpl.Skip.Skip ? tpl.Skip.SkipTime : 0;
  const auto click = DecodeOrWarn<VClickThrough>(winner.Src_Obj);
  const auto platform = DecodeOrWarn<VPlatform>(winner.Src_Obj);
  const auto vast = DecodeOrWarn<VastLink>(winner.Src_Obj);
  const bool adapter = ctx.Adunit_type == "Adapter";

  const std::string base = settings.protocol + settings.delivery;
  const std::string referer = Referer(ctx);
  const TrackingUrls urls = BuildTrackingUrls(winner, ctx, click.ClickThrough, settings);

  VastGenValues values;
  values.click_tag = click.ClickThrough.empty() ? std::string() : common::Base64Encode(urls.click_through);
  // The document carries the impression tracker when a player outside this
  // server's pages plays it (the adapter); this server's own player counts
  // the impression itself, and a second tracker would count it twice.
  if (adapter) values.impression = common::Base64Encode(ImpressionWithLocation(winner, ctx, base, referer));
  const std::string event = EventUrl(winner, ctx, base);
  values.event = common::Base64Encode(event);
  values.loc = referer;
  values.skip = std::to_string(skip);

  VideoAd ad;
  ad.adsource_id = winner.Adsourceid;
  ad.adtype = winner.Adtype;
  ad.viewable_url = urls.viewable;
  ad.view5s_url = event + "&event=5sView";
  ad.impression_url = ImpressionWithLocation(winner, ctx, base, referer);
  ad.delivered = DeliveredType::kDirect;
  if (winner.Adtype == "V_LINK") {
    values.video = platform.Platform_link;
    values.duration = common::FormatFixed(platform.Duration);
    ad.video = VastGenLink(winner, ctx, player, values, DurationPlace::kBeforeLoc);
    ad.click_url = common::SignedUrl(ClickTracking(winner, ctx, base, referer) + "&duration=" + values.duration);
  } else if (winner.Adtype == "V_VAST") {
    ad.video = vast.Vast_link;
    ad.click_url = common::SignedUrl(ClickTracking(winner, ctx, base, referer));
    ad.event_url = event;
  } else if (winner.Adtype == "V_LINEAR") {
    values.video = settings.protocol + settings.images + "/" + winner.FileName;
    if (adapter && !click.ClickThrough.empty()) {
      values.click_tag = common::Base64Encode(click.ClickThrough);
      ad.click_url = common::SignedUrl(ClickTracking(winner, ctx, base, referer));
    }
    values.duration = common::FormatFixed(click.Duration);
    ad.video = VastGenLink(winner, ctx, player, values, DurationPlace::kAfterLoc);
  }
  return ad;
}

asio::awaitable<void> WinStats(AdSourceDetails winner, structure::ToviraOutputPtr ctx) {
  // The win is this server's own: recorded in-process rather than sent to
  // its public address, which a node behind a load balancer, or with a
  // certificate it does not trust itself, may not reach.
  WinStats_N(co_await asio::this_coro::executor, std::move(winner), *ctx);
}

asio::awaitable<void> VideoAdRander(AdSourceDetails winner, structure::ToviraOutputPtr ctx,
                                    fetching::Client& client) {
  co_await WinStats(winner, ctx);

  const AdTrackers trackers =
      co_await FetchAdTrackers(winner.Adsourceid, ctx->Adunit_details.Adunit_id, client);

  const configuration::Settings& settings = configuration::Current();
  const VideoAd ad =
      BuildDirectVideo(winner, *ctx, BannerSettings::From(settings), PlayerSettings::From(settings));
  const bool adapter = ctx->Adunit_type == "Adapter";
  if (adapter) {
    ctx->AdapterFinalAdsource = winner;
    ctx->AdapterPrice = winner.Bidprice;
    ctx->AdapterAdtype = "Direct";
  }
  VideoJsPlayer(*ctx, ad, VideoTrackerEntries(trackers.adsource.Data, trackers.adunit.Data),
                PlayerSettings::From(settings));
  ctx->Internal_ad = true;
  if (adapter) {
    ctx->AdapterVASTtag = ad.video;
    ctx->AdapterVastTracking = ad.view5s_url;
    ctx->AdapterVASTClick = ad.click_url;
    ctx->AdapterVASTImpression = ad.impression_url;
    ctx->AdapterDeliverAdType = winner.Adtype;
    ctx->AdapterTrackingURL = ad.event_url;
  }
}

void RenderRtbVideo(const adrtb::RTBResponse& final, std::string_view tracker_entries,
                    const BannerSettings& settings, const PlayerSettings& player, ToviraOutput& ctx,
                    common::RandomSource& random) {
  const adrtb::Bid* bid = adrtb::FirstBid(final);
  if (!bid) return;
  const adrtb::TrackingData& id = final.Ads.Response.Tracking;
  const std::string price = common::FormatFloat(bid->Price);
  const RtbTrackingUrls urls = BuildRtbTrackingUrls(final, *bid, ctx, settings);

  VideoAd ad;
  ad.adsource_id = id.Adsource_Id;
  ad.video = WithBillingNotice(*bid, id.Adsource_Id);
  ad.adtype = "rtbvast";
  ad.delivered = DeliveredType::kRtb;
  ad.click_url = urls.click;
  ad.impression_url = urls.impression;
  ad.event_url = urls.event;
  ad.viewable_url = urls.viewable;
  ad.view5s_url = ad.event_url + "&event=5sView";

  if (ctx.Adunit_type == "Adapter") {
    ctx.AdapterPrice = price;
    ctx.AdapterFinalAdsource.Request_id = id.Request_Id;
    ctx.AdapterFinalAdsource.Adsourceid = id.Adsource_Id;
    ctx.AdapterVASTtag = ad.video;
    ctx.AdapterTrackingURL = ad.event_url;
    std::string tracking = ad.video;
    if (auto at = tracking.find("</Impression>"); at != std::string::npos) {
      tracking.replace(at, 13,
                       "</Impression><Impression><![CDATA[" + ad.impression_url +
                           "]]></Impression><ViewableImpression> <Viewable> <![CDATA[" + ad.view5s_url +
                           "]]> </Viewable> </ViewableImpression>");
    }
    if (auto at = tracking.find("</VideoClicks>"); at != std::string::npos) {
      tracking.replace(at, 14,
                       "<ClickTracking><![CDATA[" + ad.click_url + "]]></ClickTracking></VideoClicks>");
    }
    ctx.AdapterVastTracking = std::move(tracking);
    ctx.AdapterAdtype = "RTB_VIDEO";
    // The bid's win URL is read from the final RTB answer, which the auction
    // keeps on the context only on multi-format levels.
    if (!adrtb::FirstBid(ctx.MultiAdFinalRTB)) ctx.MultiAdFinalRTB = final;
  }
  ctx.External_ad = true;
  // Cookie-sync pixels the RTB call left in Html stay in front of the player.
  const std::string before = std::move(ctx.Html);
  VideoJsPlayer(ctx, ad, tracker_entries, player, random);
  if (ctx.Adunit_type != "VideoVast" && ctx.VastRetry_Enable != "yes") ctx.Html = before + ctx.Html;
}

}  // namespace addelivery::ad
