#include "addelivery/video_vast_tag.h"

#include <memory>
#include <utility>

#include "addelivery/adunit/waterfall.h"
#include "addelivery/async_tag.h"
#include "addelivery/delivery/direct_ad.h"
#include "addelivery/delivery/programmatic.h"
#include "addelivery/fetching/fetching.h"
#include "addelivery/globalvariaables/visitor_profile.h"
#include "addelivery/passback.h"
#include "addelivery/structure/template_settings.h"
#include "addelivery/tag_flow.h"
#include "addelivery/video_player.h"
#include "common/alphabet.h"
#include "common/console.h"
#include "common/quote.h"
#include "common/random.h"
#include "configuration/settings.h"
#include "metrics/metrics.h"

namespace addelivery {

namespace asio = boost::asio;

void ReadVideoVastQuery(const common::Query& query, structure::ToviraOutput& ctx) {
  ctx.Adunit_type = "VideoVast";
  ctx.VastRetry_Enable = "yes";
  ctx.CORSDomain = RequestOrigin(query);
  ctx.Tag_id = query.Get("tagid");
  ctx.ScreenRes = query.Get("scrSize");
  ctx.Autorefresh = query.Get("auto");
  const std::string& tag_rand = query.Get("tagidRand");
  ctx.Viewable_Tagid = common::IsElementIdText(tag_rand) ? tag_rand : std::string();
  ctx.Videovastadtype = query.Get("vastretryadtype");
  ctx.Impcap = query.Get("Impcap");
  const std::string& rand = query.Get("rand");
  ctx.Autorefreshrand = common::IsSuffixText(rand) ? rand : std::string();
  ctx.Priority_Call = IntOrZero(query.Get("priority_next"));
}

asio::awaitable<void> GetDirectVideo(std::string adsource_id, std::string adunit_id,
                                     std::string provider_src_id, structure::ToviraOutputPtr ctx) {
  structure::AdSourceDetails adsource;
  fetching::FetchBatch batch;
  batch.Adunit(adunit_id, ctx->Adunit_details);
  batch.Adsource(adsource_id, adsource);
  batch.Tag(ctx->Tag_id, ctx->Tag_Generation);
  co_await batch.Run();
  batch.Template(ctx->Tag_Generation.Template_id, ctx->Temp_Generation);
  co_await batch.Run();

  // A bid names its ad source by the page's word alone: one the catalogue
  // does not hold has nothing to show, and its passback plays instead.
  if (adsource.Adsourceid.empty()) co_return;
  adsource.Provider_Src_id = provider_src_id;
  adsource.Request_id = ctx->Request_Id;
  adsource.Bidprice = ctx->Bidding_price;
  ctx->Provider_id = adsource.Provider;
  ctx->Adsource_details.push_back(adsource);

  if (adsource.Adtype == "V_RTB") {
    std::vector<structure::AdSourceDetails> sources = ctx->Adsource_details;
    co_await delivery::ProgrammaticAd(ctx, std::move(sources));
    co_return;
  }
  const delivery::DirectServices services = delivery::DefaultDirectServices();
  if (services.video) co_await services.video(std::move(adsource), ctx);
}

std::string BidPassback(structure::ToviraOutput& ctx) {
  structure::Outstream_Template settings;
  DecodeSettingsInto(ctx.Temp_Generation.Settings, settings);
  const structure::TempPassback& passback = settings.TempPassback;
  if (passback.LinkOrTag == "tag") return VideoPlayer(ctx, passback.URL);
  if (passback.LinkOrTag == "link") {
    return VideoPlayer(ctx, PassbackVastUrl(configuration::Current().file_commonpath, passback.URL,
                                            passback.DestinationUrl));
  }
  return {};
}

asio::awaitable<std::string> DeliverBid(structure::ToviraOutputPtr ctx, const common::Query& query) {
  ctx->Tag_id = query.Get("Bid_Tag");
  ctx->Bidding_currency = query.Get("res_cur");
  // The bid's price is already in that currency: it is the source's price
  // and floor as they stand.
  ctx->Account_currency = ctx->Bidding_currency;
  ctx->Request_Id = query.Get("Bid_Req");
  ctx->Bidding_price = query.Get("Bid_CPM");
  std::string adsource = query.Get("Bid_AdSource");
  std::string adunit = query.Get("Bid_adunitid");
  std::string provider = query.Get("Bid_providerid");
  co_await GetDirectVideo(std::move(adsource), std::move(adunit), std::move(provider), ctx);
  CountDelivery(*ctx);
  if (Delivered(*ctx)) co_return ctx->Html;
  co_return BidPassback(*ctx);
}

namespace {

constexpr std::string_view kInvalid = "invalid syntax";

struct Answer {
  std::string text;
  std::string response_type;
};

asio::awaitable<Answer> BannerBranch(structure::ToviraOutputPtr ctx, std::string& suffix,
                                     std::string& refresh_script) {
  co_await ReadAdunitPublisher(*ctx);
  if (!BannerAdunitAdmits(*ctx)) co_return Answer{};
  co_await StartRequest(ctx);
  co_await adunit::GetAdsourceDetails(ctx, ctx->Tag_Generation.Banner_Adunit_id);
  refresh_script = BannerRefreshScript(*ctx, suffix, RefreshDisplay::kInline);
  CountDelivery(*ctx);
  Answer answer;
  answer.text = Delivered(*ctx) ? ctx->Html : Passback(*ctx, suffix);
  co_return answer;
}

asio::awaitable<Answer> VideoBranch(structure::ToviraOutputPtr ctx, const std::string& suffix) {
  co_await ReadAdunitPublisher(*ctx);
  if (!VideoAdunitAdmits(*ctx)) co_return Answer{};
  co_await StartRequest(ctx);
  co_await adunit::GetAdsourceDetails(ctx, ctx->Tag_Generation.Video_Adunit_id);
  Answer answer;
  answer.response_type = ctx->Videovastresponsetype;
  CountDelivery(*ctx);
  answer.text = Delivered(*ctx) ? ctx->Html : Passback(*ctx, suffix);
  co_return answer;
}

VideoVastResult Result(Answer answer) {
  VideoVastResult result;
  result.kind = answer.response_type == "html" ? VideoVastBody::kHtml : VideoVastBody::kJson;
  result.body = std::move(answer.text);
  return result;
}

}  // namespace

asio::awaitable<VideoVastResult> VideoVastTag(const net::RequestPtr& request) {
  std::string suffix = common::RandNumber(5);
  auto ctx = std::make_shared<structure::ToviraOutput>();
  ctx->R = request;
  const common::Query& query = request->query;
  ReadVideoVastQuery(query, *ctx);

  if (!query.Get("Bid_AdSource").empty()) {
    Answer answer;
    answer.text = co_await DeliverBid(ctx, query);
    co_return Result(std::move(answer));
  }

  ctx->Prebid_Resonse = query.Get("bid_res");
  ctx->MultiadPrebidCal = query.Get("Is_MultiAd");
  ctx->MultiadPrebidCPM = query.Get("highestBidCpm");
  globalvariaables::SetAllGrobalVariables(request, configuration::Current(), ctx->Globalvariable);
  const bool may_deliver = co_await ReadTagForDelivery(*ctx);
  if (!ctx->Catalogue_error.empty()) {
    // Redis could not be asked: counted and reported as the fault it is.
    // The player takes "invalid syntax" as "no ad" and plays its passback.
    metrics::Process().deliveries.Record(metrics::DeliveryKind::kUnavailable);
    common::Warn("/VideoVast: catalogue unavailable, tag " + common::QuoteText(ctx->Tag_id) +
                 " answered without an ad: " + ctx->Catalogue_error);
    Answer unavailable;
    unavailable.text = kInvalid;
    co_return Result(std::move(unavailable));
  }
  if (!may_deliver) {
    Answer invalid;
    invalid.text = kInvalid;
    co_return Result(std::move(invalid));
  }

  Answer answer;
  std::string refresh_script;
  switch (structure::TemplateKindOf(ctx->Temp_Generation.Template_type)) {
    case structure::TemplateKind::kBanner:
      answer = co_await BannerBranch(ctx, suffix, refresh_script);
      break;
    case structure::TemplateKind::kVideo:
      answer = co_await VideoBranch(ctx, suffix);
      break;
    case structure::TemplateKind::kNone:
      break;
  }
  const bool raw = !ctx->MultiadPrebidCal.empty() || ctx->Autorefresh == "yes";
  if (!raw &&
      structure::TemplateKindOf(ctx->Temp_Generation.Template_type) == structure::TemplateKind::kBanner &&
      !answer.text.empty()) {
    answer.text += refresh_script;
  }
  co_return Result(std::move(answer));
}

}  // namespace addelivery
