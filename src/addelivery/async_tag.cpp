#include "addelivery/async_tag.h"

#include <memory>
#include <utility>

#include "addelivery/ad/page_runtime.h"
#include "addelivery/adunit/waterfall.h"
#include "addelivery/fetching/convert_js.h"
#include "addelivery/globalvariaables/visitor_profile.h"
#include "addelivery/passback.h"
#include "addelivery/tag_flow.h"
#include "addelivery/video_vast_tag.h"
#include "common/alphabet.h"
#include "common/base64.h"
#include "common/console.h"
#include "common/json_binding.h"
#include "common/quote.h"
#include "common/random.h"
#include "configuration/settings.h"
#include "metrics/metrics.h"

namespace addelivery {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kInvalid = "invalid syntax";

// The bid re-entry: a Prebid page hands back a winning video bid.
asio::awaitable<std::string> BidReentry(structure::ToviraOutputPtr ctx, const common::Query& query) {
  ctx->VastRetry_Enable = query.Get("vast_retry");
  std::string markup = co_await DeliverBid(ctx, query);
  co_return markup;
}

}  // namespace

void ReadAsyncQuery(const common::Query& query, structure::ToviraOutput& ctx) {
  ctx.Tag_id = query.Get("tagid");
  ctx.Autorefresh = query.Get("auto");
  const std::string& rand = query.Get("rand");
  ctx.Autorefreshrand = common::IsSuffixText(rand) ? rand : std::string();
  ctx.ScreenRes = query.Get("scrSize");
  const std::string& tag_rand = query.Get("tagidRand");
  ctx.Viewable_Tagid = common::IsElementIdText(tag_rand) ? tag_rand : std::string();
  ctx.Is_Libload = query.Get("Is_Libload");
  ctx.DFP_Delivery = query.Get("DFP_Delivery");
  ctx.Passbackcall = query.Get("passbackcall");
  ctx.Is_vastretry = query.Get("Is_vastretry");
  ctx.Adunit_type = query.Get("adtype") == "PrebidPriority" ? "PrebidPriority" : "async";
  ctx.Priority_Call = IntOrZero(query.Get("priority_next"));
  ctx.MultiadPrebidCal = query.Get("Is_MultiAd");

  ctx.CORSDomain = RequestOrigin(query);
}

RefreshPlan PlanRefresh(const structure::Refresh& refresh) {
  RefreshPlan plan;
  if (!refresh.Enabled) return plan;
  // The largest delay a browser timer takes; beyond it the timer fires at
  // once, and a negative one fires at once too.
  constexpr std::int64_t kMaxTimerMs = 2'147'483'647;
  plan.rate_seconds = IntOrZero(refresh.Rate);
  plan.max_impressions = IntOrZero(refresh.MaxImp);
  const bool holdable = plan.rate_seconds > 0 && plan.rate_seconds <= kMaxTimerMs / 1000;
  if (!plan.Active() || !holdable) return RefreshPlan();
  plan.period_ms = plan.rate_seconds * 1000;
  return plan;
}

namespace {

// The page runtime's refresh slot, as the runtime reads it.
struct RefreshConfig {
  std::string suffix;
  std::string tag;
  std::string loc;
  std::string base;
  std::int64_t periodMs = 0;
  std::int64_t maxImpressions = 0;
  std::string display;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::string adType;
  std::string finalAdsourceType;
};
TV_JSON_RECORD(RefreshConfig, TV_FIELD(suffix, "suffix"), TV_FIELD(tag, "tag"), TV_FIELD(loc, "loc"),
               TV_FIELD(base, "base"), TV_FIELD(periodMs, "periodMs"), TV_FIELD(maxImpressions, "maxImpressions"),
               TV_FIELD(display, "display"), TV_FIELD(width, "width"), TV_FIELD(height, "height"),
               TV_FIELD(adType, "adType"), TV_FIELD(finalAdsourceType, "finalAdsourceType"));

}  // namespace

std::string AutoRefreshScript(const AutoRefreshValues& v) {
  RefreshConfig config;
  config.suffix = v.suffix;
  config.tag = v.tag_id;
  config.loc = v.cors_domain;
  config.base = v.common_path;
  config.periodMs = v.plan.period_ms;
  config.maxImpressions = v.plan.max_impressions;
  config.display = v.display == RefreshDisplay::kInline ? "inline" : "iframe";
  config.width = v.width;
  config.height = v.height;
  config.adType = v.delivery_ad_type;
  config.finalAdsourceType = v.final_adsource_type;
  return ad::RuntimeScriptTag(v.common_path) + ad::RuntimeCall("refresh", common::EncodeJson(config).text);
}

std::string AsyncResult(const structure::ToviraOutput& ctx, std::string markup,
                        std::string_view refresh_script) {
  if (!ctx.MultiadPrebidCal.empty() || ctx.Autorefresh == "yes") return markup;
  if (structure::TemplateKindOf(ctx.Temp_Generation.Template_type) == structure::TemplateKind::kBanner &&
      !markup.empty()) {
    markup += refresh_script;
  }
  return fetching::ConvertJs(markup);
}

std::string PassbackVastUrl(std::string_view common_path, std::string_view vast_url,
                            std::string_view destination) {
  return std::string(common_path) + "VastGen?video=" + common::QueryEscape(common::Base64Encode(vast_url)) +
         "&passback=passback&passback_url=" + common::QueryEscape(destination);
}

std::string BannerRefreshScript(structure::ToviraOutput& ctx, std::string& suffix, RefreshDisplay display) {
  if (ctx.Temp_Generation.Settings.empty()) return {};
  DecodeSettingsInto(ctx.Temp_Generation.Settings, ctx.Banner_Template);
  const RefreshPlan plan = PlanRefresh(ctx.Banner_Template.Refresh);
  if (!plan.Active()) return {};
  // The script must find the elements of the markup it refreshes: a
  // delivered banner names them by its element token, which is kept in
  // Autorefreshrand (the "rand" of a refresh, or the token the banner drew),
  // not by this request's own suffix.
  if (!ctx.Autorefreshrand.empty()) suffix = ctx.Autorefreshrand;
  AutoRefreshValues values;
  values.tag_id = ctx.Tag_id;
  values.suffix = suffix;
  values.plan = plan;
  values.delivery_ad_type = ctx.DeliveryAdType;
  values.common_path = configuration::Current().file_commonpath;
  values.cors_domain = ctx.CORSDomain;
  values.final_adsource_type = ctx.FinalAdsourceType;
  values.width = ctx.Banner_Template.Width;
  values.height = ctx.Banner_Template.Height;
  values.display = display;
  return AutoRefreshScript(values);
}

namespace {

struct FlowState {
  structure::ToviraOutputPtr ctx;
  std::string suffix;
  std::string refresh_script;
};

asio::awaitable<std::string> BannerBranch(FlowState& st) {
  auto& ctx = *st.ctx;
  co_await ReadAdunitPublisher(ctx);
  if (BannerAdunitAdmits(ctx)) {
    co_await StartRequest(st.ctx);
    co_await adunit::GetAdsourceDetails(st.ctx, ctx.Tag_Generation.Banner_Adunit_id);
    st.refresh_script = BannerRefreshScript(ctx, st.suffix, RefreshDisplay::kIframe);
  }
  CountDelivery(ctx);
  co_return Delivered(ctx) ? ctx.Html : Passback(ctx, st.suffix);
}

asio::awaitable<std::string> VideoBranch(FlowState& st) {
  auto& ctx = *st.ctx;
  co_await ReadAdunitPublisher(ctx);
  if (VideoAdunitAdmits(ctx)) {
    co_await StartRequest(st.ctx);
    co_await adunit::GetAdsourceDetails(st.ctx, ctx.Tag_Generation.Video_Adunit_id);
  }
  CountDelivery(ctx);
  if (Delivered(ctx)) co_return ctx.Html;
  if (!ctx.Autorefreshrand.empty()) st.suffix = ctx.Autorefreshrand;
  co_return Passback(ctx, st.suffix);
}

}  // namespace

namespace {

// Redis could not be asked for the tag's records: not the publisher's
// fault, so no "invalid syntax" to run as a script in their page. The tag
// gets its passback when the template was read, else an empty script.
AsyncAnswer Unavailable(FlowState& st) {
  auto& ctx = *st.ctx;
  metrics::Process().deliveries.Record(metrics::DeliveryKind::kUnavailable);
  common::Warn("/AdAsync: catalogue unavailable, tag " + common::QuoteText(ctx.Tag_id) +
               " answered without an ad: " + ctx.Catalogue_error);
  AsyncAnswer answer;
  answer.unavailable = true;
  if (!ctx.Temp_Generation.Settings.empty()) {
    answer.body = AsyncResult(ctx, Passback(ctx, st.suffix), std::string_view());
  }
  return answer;
}

}  // namespace

asio::awaitable<AsyncAnswer> AdAsyncTag(const net::RequestPtr& request) {
  FlowState st;
  st.suffix = common::RandNumber(5);
  st.ctx = std::make_shared<structure::ToviraOutput>();
  auto& ctx = *st.ctx;
  ctx.R = request;
  ctx.Adunit_type = "async";
  const common::Query& query = ctx.R->query;
  ReadAsyncQuery(query, ctx);

  if (!query.Get("Bid_AdSource").empty()) {
    std::string bid = co_await BidReentry(st.ctx, query);
    co_return AsyncAnswer{std::move(bid)};
  }

  ctx.Prebid_Resonse = query.Get("bid_res");
  ctx.MultiadPrebidCPM = query.Get("highestBidCpm");
  globalvariaables::SetAllGrobalVariables(request, configuration::Current(), ctx.Globalvariable);
  const bool may_deliver = co_await ReadTagForDelivery(ctx);
  if (!ctx.Catalogue_error.empty()) co_return Unavailable(st);
  if (!may_deliver) co_return AsyncAnswer{std::string(kInvalid)};

  std::string markup;
  switch (structure::TemplateKindOf(ctx.Temp_Generation.Template_type)) {
    case structure::TemplateKind::kBanner:
      markup = co_await BannerBranch(st);
      break;
    case structure::TemplateKind::kVideo:
      markup = co_await VideoBranch(st);
      break;
    case structure::TemplateKind::kNone:
      break;
  }
  co_return AsyncAnswer{AsyncResult(ctx, std::move(markup), st.refresh_script)};
}

}  // namespace addelivery
