#include "addelivery/adapter_flow.h"

#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "addelivery/adapter_answer.h"
#include "addelivery/adapter_vast.h"
#include "addelivery/adunit/statistics.h"
#include "addelivery/adunit/waterfall.h"
#include "addelivery/fetching/fetching.h"
#include "addelivery/globalvariaables/visitor_profile.h"
#include "addelivery/multiCurrency/multi_currency.h"
#include "addelivery/tag_flow.h"
#include "addelivery/validation/validation.h"
#include "addelivery/vast.h"
#include "common/alphabet.h"
#include "common/console.h"
#include "common/json_binding.h"
#include "common/line_log.h"
#include "common/number.h"
#include "common/text.h"
#include "common/url.h"
#include "common/uuid.h"
#include "configuration/settings.h"
#include "net/http_client.h"
#include "net/outgoing_client.h"

namespace addelivery {

namespace asio = boost::asio;
using structure::ToviraOutput;
using structure::ToviraOutputPtr;

namespace {

// Video wins are answered for these kinds; anything else on a video tag is no bid.
bool IsVideoWin(const ToviraOutput& ctx) {
  return ctx.AdapterAdtype == "Direct" || ctx.AdapterAdtype == "RTB_VIDEO";
}

void ReadAdapterQuery(const common::Query& query, ToviraOutput& ctx) {
  ctx.Adunit_type = "Adapter";
  ctx.CORSDomain = common::Origin(query.Get("loc")).value_or(std::string());
  ctx.Tag_id = query.Get("tag_id");
  ctx.ScreenRes = query.Get("scrSize");
  ctx.Autorefresh = query.Get("auto");
  // The element token of the markup: kept only when it is a plain suffix.
  const std::string& rand = query.Get("rand");
  ctx.Autorefreshrand = common::IsSuffixText(rand) ? rand : std::string();
  ctx.MultiadPrebidCal = query.Get("Is_MultiAd");
  ctx.MultiadPrebidCPM = query.Get("highestBidCpm");
}

// The publisher of the ad unit the tag flow read, then the delivery when
// both may deliver. False when they may not.
asio::awaitable<bool> Deliver(ToviraOutputPtr ctx, std::string adunit_id) {
  co_await ReadAdunitPublisher(*ctx);
  // The ad request is recorded before the ad unit and publisher are checked.
  co_await StartRequest(ctx);
  if (!VideoAdunitAdmits(*ctx)) co_return false;
  co_await adunit::GetAdsourceDetails(ctx, adunit_id);
  co_return true;
}

// The body of a VAST address; nullopt when the call fails or answers other
// than 200. Bounded in time by the setting and in size by the client.
asio::awaitable<std::optional<std::string>> FetchVast(std::string url) {
  net::HttpClient* client = net::OutgoingClient();
  if (!client) co_return std::nullopt;
  net::HttpCall call;
  call.method = "GET";
  call.url = std::move(url);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(configuration::Current().adapter_vast_timeout_ms);
  net::HttpCallResult result = co_await client->Send(std::move(call), deadline);
  if (!result.Ok()) {
    common::Warn("adapter VAST fetch: " + result.error_text);
    co_return std::nullopt;
  }
  if (result.status != 200) {
    common::Warn("adapter VAST fetch: status " + std::to_string(result.status));
    co_return std::nullopt;
  }
  co_return std::move(result.body);
}

// The document the link to this server's "/VastGen" answers, built from the
// link's query.
std::string OwnVast(std::string_view link) {
  const std::size_t query = link.find('?');
  const common::Query values =
      common::Query::Parse(query == std::string_view::npos ? std::string_view() : link.substr(query + 1));
  return VastGenerator(values, configuration::Current().vast_adsystem);
}

AdapterTracking TrackingOf(const ToviraOutput& ctx) {
  AdapterTracking t;
  t.impression = ctx.AdapterVASTImpression;
  t.viewable = ctx.AdapterVastTracking;
  t.click = ctx.AdapterVASTClick;
  t.events = ctx.AdapterTrackingURL;
  return t;
}

// The VAST document of a video win with this server's tracking in it;
// nullopt when there is none to answer.
asio::awaitable<std::optional<std::string>> VideoMarkup(const ToviraOutput& ctx) {
  std::optional<std::string> vast;
  if (ctx.AdapterAdtype == "RTB_VIDEO") {
    AdapterTracking tracking;
    tracking.events = ctx.AdapterTrackingURL;
    vast = AddAdapterTracking(AdapterJs(ctx.AdapterVastTracking), AdapterVastSource::kRtbBid, tracking);
  } else if (ctx.AdapterDeliverAdType == "V_VAST") {
    // An outside VAST tag is fetched from its owner.
    std::optional<std::string> fetched = co_await FetchVast(AdapterJs(ctx.AdapterVASTtag));
    if (!fetched) co_return std::nullopt;
    vast = AddAdapterTracking(AdapterJs(*fetched), AdapterVastSource::kOutsideTag, TrackingOf(ctx));
  } else {
    // This server's own document is built here from its link, never fetched
    // from the public address (a load balancer or a certificate the node
    // does not trust would lose the bid).
    vast = AddAdapterTracking(OwnVast(ctx.AdapterVASTtag), AdapterVastSource::kOwnDocument, TrackingOf(ctx));
  }
  if (!vast) {
    common::Warn("adapter VAST of ad source " + ctx.AdapterFinalAdsource.Adsourceid +
                 " is not a VAST document");
    co_return std::nullopt;
  }
  std::string markup = CollapseSpace(*vast);
  if (ctx.AdapterAdtype == "Direct") markup = common::ReplaceAll(markup, "'<span", "`<span");
  co_return markup;
}

// The win's price in US dollars. Every adapter win is priced in the
// publisher's bidding currency: direct prices were converted into it to
// compete, and RTB answers in any other currency were dropped. nullopt when
// there is no rate for it.
asio::awaitable<std::optional<double>> PriceInUsd(const ToviraOutput& ctx) {
  const common::ParsedFloat parsed = common::ParseFloat(ctx.AdapterPrice);
  const double price = parsed.error.empty() ? parsed.value : 0;
  co_return co_await multiCurrency::Convert_USD(price, ctx.Bidding_currency);
}

enum class BidKind { kBanner, kVideo };

asio::awaitable<std::string> Answer(const ToviraOutput& ctx, BidKind kind, const std::string& impid) {
  AdapterBid bid;
  bid.id = ctx.R->query.Get("id");
  bid.impid = impid;
  if (kind == BidKind::kBanner) {
    if (ctx.AdapterHTML.empty()) co_return std::string();
    bid.w = ctx.Banner_Template.Width;
    bid.h = ctx.Banner_Template.Height;
    bid.adm = AdapterBannerMarkup(ctx.AdapterHTML, ctx.AdapterAdtype);
  } else {
    bid.w = ctx.Video_Temp.Width;
    bid.h = ctx.Video_Temp.Height;
    if (ctx.AdapterAdtype == "RTB_VIDEO") {
      const adrtb::Bid* won = adrtb::FirstBid(ctx.MultiAdFinalRTB);
      if (!won) co_return std::string();
      bid.nurl = won->Nurl;
      bid.rtb_video = true;
    }
    std::optional<std::string> vast = co_await VideoMarkup(ctx);
    if (!vast) co_return std::string();
    bid.adm = std::move(*vast);
    bid.adomain = configuration::Current().adapter_adomain;
  }
  const std::optional<double> usd = co_await PriceInUsd(ctx);
  // A bid priced 0 or below is no bid (OpenRTB, Prebid.js): the answer is
  // empty, never a bid that wins at 0.
  if (!usd || !std::isfinite(*usd) || !(*usd > 0)) co_return std::string();
  bid.price = *usd;
  bid.adid = ctx.AdapterFinalAdsource.Adsourceid;
  bid.sync_urls = ctx.AdapterSyncUrls;
  co_return AdapterAnswer(bid);
}

}  // namespace

asio::awaitable<std::string> AdapterAdunit(const net::RequestPtr& request) {
  const common::Query& query = request->query;
  const AdapterImp imp = ReadAdapterImp(query.Get("imp"));
  if (!imp.decode_error.empty()) common::Warn(imp.decode_error);
  if (!imp.video_error.empty()) common::WarnErr(imp.video_error);
  if (!imp.usable) co_return std::string();

  auto ctx = std::make_shared<ToviraOutput>();
  ctx->R = request;
  ReadAdapterQuery(query, *ctx);
  globalvariaables::SetAllGrobalVariables(request, configuration::Current(), ctx->Globalvariable);

  const bool valid = co_await ReadTagForDelivery(*ctx);
  if (!valid) co_return std::string();

  const auto& tag = ctx->Tag_Generation;
  const auto& temp = ctx->Temp_Generation;
  const structure::TemplateKind kind = structure::TemplateKindOf(temp.Template_type);
  if (kind == structure::TemplateKind::kBanner) {
    if (ctx->Globalvariable.Environment.empty()) ctx->Globalvariable.Environment = "1";
    const bool delivered = co_await Deliver(ctx, tag.Banner_Adunit_id);
    if (!delivered) co_return std::string();
    const BidKind bid_kind = IsVideoWin(*ctx) ? BidKind::kVideo : BidKind::kBanner;
    std::string answer = co_await Answer(*ctx, bid_kind, imp.bid_id);
    co_return answer;
  }
  if (kind == structure::TemplateKind::kVideo) {
    const bool delivered = co_await Deliver(ctx, tag.Video_Adunit_id);
    if (!delivered || !IsVideoWin(*ctx)) co_return std::string();
    std::string answer = co_await Answer(*ctx, BidKind::kVideo, imp.bid_id);
    co_return answer;
  }
  co_return std::string();
}

}  // namespace addelivery
