#include "addelivery/async_tag.h"

#include <boost/asio/this_coro.hpp>
#include <memory>
#include <utility>

#include "addelivery/adunit/statistics.h"
#include "addelivery/adunit/waterfall.h"
#include "addelivery/fetching/convert_js.h"
#include "addelivery/fetching/fetching.h"
#include "addelivery/globalvariaables/visitor_profile.h"
#include "addelivery/passback.h"
#include "addelivery/validation/validation.h"
#include "common/alphabet.h"
#include "common/base64.h"
#include "common/console.h"
#include "common/js_escape.h"
#include "common/json_binding.h"
#include "common/number.h"
#include "common/random.h"
#include "common/uuid.h"
#include "configuration/settings.h"

namespace addelivery {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kInvalid = "invalid syntax";

// A whole decimal integer; 0 for anything else.
std::int64_t ReadInt(std::string_view text) {
  const common::ParsedInt parsed = common::ParseInt(text);
  return parsed.error.empty() ? parsed.value : 0;
}

template <class T>
void DecodeSettingsInto(const std::string& settings, T& out) {
  if (std::string error = common::DecodeJson(settings, out); !error.empty()) common::Warn(error);
}

bool PublisherActive(const structure::PublisherDetails& publisher) {
  return publisher.Status == "1" && publisher.Is_Deleted.empty();
}

// A new request id, and the ad-request row for it; on the multi-format
// callback the first call's id is reused and nothing is recorded again. A
// callback whose id is not a UUID gets a fresh one: the id lands in markup
// and in every row the answer's tracking writes.
asio::awaitable<void> StartRequest(structure::ToviraOutputPtr ctx) {
  if (ctx->MultiadPrebidCal == "yes") {
    const std::string& id = ctx->R->query.Get("requestId");
    ctx->Request_Id = common::ParseUuid(id).ok() ? id : common::NewRandomUuid().ToString();
    co_return;
  }
  ctx->Request_Id = common::NewRandomUuid().ToString();
  adunit::TrackAdReq_N(co_await asio::this_coro::executor, ctx);
}

// The bid re-entry: a Prebid page hands back a winning video bid.
std::string BidReentry(structure::ToviraOutput& ctx, const common::Query& query) {
  ctx.VastRetry_Enable = query.Get("vast_retry");
  ctx.Tag_id = query.Get("Bid_Tag");
  ctx.Bidding_currency = query.Get("res_cur");
  ctx.Request_Id = query.Get("Bid_Req");
  ctx.Bidding_price = query.Get("Bid_CPM");
  // Not built yet: the direct video delivery of the bid, with the player for
  // the template's passback. Until then a re-entry is answered as one that
  // delivered nothing and has no passback to play.
  return {};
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
  ctx.Priority_Call = ReadInt(query.Get("priority_next"));
  ctx.MultiadPrebidCal = query.Get("Is_MultiAd");

  std::string origin = common::Origin(query.Get("loc")).value_or(std::string());
  const std::string& tracking = query.Get("trackingloc");
  if (ctx.Autorefresh == "yes" || !tracking.empty()) {
    if (auto tracking_origin = common::Origin(tracking)) origin = std::move(*tracking_origin);
  }
  ctx.CORSDomain = std::move(origin);
}

RefreshPlan PlanRefresh(const structure::Refresh& refresh) {
  RefreshPlan plan;
  if (!refresh.Enabled) return plan;
  // The largest delay a browser timer takes; beyond it the timer fires at
  // once, and a negative one fires at once too.
  constexpr std::int64_t kMaxTimerMs = 2'147'483'647;
  plan.rate_seconds = ReadInt(refresh.Rate);
  plan.max_impressions = ReadInt(refresh.MaxImp);
  const bool holdable = plan.rate_seconds > 0 && plan.rate_seconds <= kMaxTimerMs / 1000;
  if (!plan.Active() || !holdable) return RefreshPlan();
  plan.period_ms = plan.rate_seconds * 1000;
  return plan;
}

std::string RefreshMarkerScript(std::string_view suffix) {
  return "<script>var i" + std::string(suffix) + " = 0;</script>";
}

std::string AutoRefreshScript(const AutoRefreshValues& v) {
  // Every value from the request or the catalogue sits in a string literal
  // or a query value; names are built only from the suffix, which is a
  // letter/digit text.
  const std::string s = v.suffix;
  const std::string tag = common::JsEscape(v.tag_id);
  const std::string suffix = common::JsEscape(v.suffix);
  const std::string refresh_url =
      common::JsEscape(v.common_path + "AdAsync?tagid=" + common::QueryEscape(v.tag_id) +
                       "&loc=" + common::QueryEscape(v.cors_domain) +
                       "&auto=yes&trackingloc=" + common::QueryEscape(v.common_path) + "&rand=");
  std::string out = "<script>";
  out += "var AdType = '" + common::JsEscape(v.delivery_ad_type) + "';";
  out += "var FinalAdsourceType" + s + " = '" + common::JsEscape(v.final_adsource_type) + "';";
  out += "if (localStorage.getItem('TEMPTAG_' + '" + tag + "' + '" + suffix +
         "') === null) {"
         " localStorage.setItem('TEMPTAG_' + '" +
         tag + "' + '" + suffix + "', '" + suffix + "' + '_' + " + std::to_string(v.plan.max_impressions) +
         "); }";
  out += "var autoRefresh" + s + " = setInterval(function() { refreshAd" + s + "('" + tag + "', '" + suffix +
         "'); }, " + std::to_string(v.plan.period_ms) + ");";
  out += "function refreshAd" + s + "(tagid, suffix) {";
  out += " var track = document.getElementById('track_' + suffix); if (track) { track.innerHTML = ''; }";
  out += " var key = 'TEMPTAG_' + tagid + suffix;";
  out += " var count = parseInt(String(localStorage.getItem(key)).split('_')[1], 10);";
  out +=
      " if (count > 0) { count = count - 1; localStorage.setItem(key, suffix + '_' + count);"
      " requestAd" +
      s + "(tagid, suffix); }";
  out +=
      " else { localStorage.removeItem(key); localStorage.removeItem('autoenabled'); "
      "clearInterval(autoRefresh" +
      s + "); } }";
  out += "function requestAd" + s + "(tagid, suffix) {";
  out +=
      " var old = document.getElementById('viewImp_' + suffix); if (old) { old.parentNode.removeChild(old); "
      "}";
  out += " var box = document.getElementById('test-ad' + suffix); if (box) { box.innerHTML = ''; }";
  out += " localStorage.setItem('autoenabled', 'yes');";
  out += " var holder = document.createElement('div'); holder.id = 'viewImp_' + suffix;";
  out += " if (box) { box.appendChild(holder); }";
  out += " fetch('" + refresh_url + "' + encodeURIComponent(suffix))";
  out += ".then(function(response) { return response.text(); })";
  out += ".then(function(html) { var frame = document.createElement('iframe');";
  out += " frame.id = 'Autoref_' + suffix; frame.width = '" + std::to_string(v.width) +
         "'; frame.height = '" + std::to_string(v.height) + "';";
  out +=
      " frame.frameBorder = '0'; frame.scrolling = 'no'; frame.marginWidth = '0'; frame.marginHeight = '0';";
  out += " frame.setAttribute('allowtransparency', 'true');";
  out += " frame.style.border = '0'; frame.style.margin = '0'; frame.style.background = 'transparent';";
  out += " frame.srcdoc = '<html>' + html + '<\\/html>'; holder.appendChild(frame); })";
  out += ".catch(function(error) { console.log('Fetch error:', error); }); }";
  out += "</script>";
  return out;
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

namespace {

struct FlowState {
  structure::ToviraOutputPtr ctx;
  std::string suffix;
  std::string refresh_script;
};

// The ad unit's publisher, into the context.
asio::awaitable<void> ReadAdunitPublisher(structure::ToviraOutput& ctx) {
  fetching::FetchBatch batch;
  batch.Publisher(ctx.Adunit_details.Publisher, ctx.PublisherDetails);
  co_await batch.Run();
}

asio::awaitable<std::string> BannerBranch(FlowState& st) {
  auto& ctx = *st.ctx;
  co_await ReadAdunitPublisher(ctx);

  const auto& unit = ctx.Adunit_details;
  if (validation::AdunitValidation(unit.Adunit_type, unit.Envtype, unit.Width, unit.Height, unit.Status,
                                   unit.Is_Deleted, ctx.Globalvariable.Environment) &&
      PublisherActive(ctx.PublisherDetails)) {
    co_await StartRequest(st.ctx);
    co_await adunit::GetAdsourceDetails(st.ctx, ctx.Tag_Generation.Banner_Adunit_id);
    if (ctx.DeliveryAdType != "Prebid") st.refresh_script = RefreshMarkerScript(st.suffix);
    if (!ctx.Temp_Generation.Settings.empty()) {
      DecodeSettingsInto(ctx.Temp_Generation.Settings, ctx.Banner_Template);
      RefreshPlan plan = PlanRefresh(ctx.Banner_Template.Refresh);
      if (plan.Active()) {
        // The script must find the elements of the markup it refreshes: a
        // delivered banner names them by its element token, which is kept in
        // Autorefreshrand (the "rand" of a refresh, or the token the banner
        // drew), not by this request's own suffix.
        if (!ctx.Autorefreshrand.empty()) st.suffix = ctx.Autorefreshrand;
        AutoRefreshValues values;
        values.tag_id = ctx.Tag_id;
        values.suffix = st.suffix;
        values.plan = plan;
        values.delivery_ad_type = ctx.DeliveryAdType;
        values.common_path = configuration::Current().file_commonpath;
        values.cors_domain = ctx.CORSDomain;
        values.final_adsource_type = ctx.FinalAdsourceType;
        values.width = ctx.Banner_Template.Width;
        values.height = ctx.Banner_Template.Height;
        st.refresh_script = AutoRefreshScript(values);
      }
    }
  }
  std::string markup = ctx.Html;
  if (!((!ctx.Html.empty() && ctx.External_ad) || ctx.Internal_ad)) markup = Passback(ctx, st.suffix);
  co_return markup;
}

asio::awaitable<std::string> VideoBranch(FlowState& st) {
  auto& ctx = *st.ctx;
  co_await ReadAdunitPublisher(ctx);

  const auto& unit = ctx.Adunit_details;
  if (unit.Status == "1" && unit.Is_Deleted.empty() && unit.Envtype == ctx.Globalvariable.Environment &&
      PublisherActive(ctx.PublisherDetails)) {
    co_await StartRequest(st.ctx);
    co_await adunit::GetAdsourceDetails(st.ctx, ctx.Tag_Generation.Video_Adunit_id);
  }
  std::string markup = ctx.Html;
  if (markup.empty()) {
    if (!ctx.Autorefreshrand.empty()) st.suffix = ctx.Autorefreshrand;
    markup = Passback(ctx, st.suffix);
  }
  co_return markup;
}

}  // namespace

asio::awaitable<std::string> AdAsyncTag(const net::RequestPtr& request) {
  FlowState st;
  st.suffix = common::RandNumber(5);
  st.ctx = std::make_shared<structure::ToviraOutput>();
  auto& ctx = *st.ctx;
  ctx.R = request;
  ctx.Adunit_type = "async";
  const common::Query& query = ctx.R->query;
  ReadAsyncQuery(query, ctx);

  if (!query.Get("Bid_AdSource").empty()) co_return BidReentry(ctx, query);

  ctx.Prebid_Resonse = query.Get("bid_res");
  ctx.MultiadPrebidCPM = query.Get("highestBidCpm");
  globalvariaables::SetAllGrobalVariables(request, configuration::Current(), ctx.Globalvariable);

  // Catalogue reads in dependency order: the tag, then its template, then
  // the publisher's settings with the template's banner size and the ad
  // unit, then the ad unit's publisher.
  fetching::FetchBatch batch;
  batch.Tag(ctx.Tag_id, ctx.Tag_Generation);
  co_await batch.Run();
  batch.Template(ctx.Tag_Generation.Template_id, ctx.Temp_Generation);
  co_await batch.Run();

  const structure::TemplateKind kind = structure::TemplateKindOf(ctx.Temp_Generation.Template_type);
  const bool banner = kind == structure::TemplateKind::kBanner;
  const bool video = kind == structure::TemplateKind::kVideo;
  if (banner && !ctx.Temp_Generation.Settings.empty())
    DecodeSettingsInto(ctx.Temp_Generation.Settings, ctx.Banner_Template);

  structure::Payment_Settings share;
  structure::Publisher_Settings settings;
  fetching::BannerDimensions size;
  batch.PublisherShare(ctx.Temp_Generation.Publisher_id, share);
  batch.PublisherSettings(ctx.Temp_Generation.Publisher_id, settings);
  if (banner && !ctx.Temp_Generation.Settings.empty()) batch.BannerSize(ctx.Banner_Template.Size, size);
  if (banner) batch.Adunit(ctx.Tag_Generation.Banner_Adunit_id, ctx.Adunit_details);
  if (video) batch.Adunit(ctx.Tag_Generation.Video_Adunit_id, ctx.Adunit_details);
  co_await batch.Run();
  ctx.Account_currency = settings.Account_currency;
  ctx.Bidding_currency = settings.Bidding_currency;
  if (banner && !ctx.Temp_Generation.Settings.empty()) {
    ctx.Banner_Template.Height = size.Height;
    ctx.Banner_Template.Width = size.Width;
  }

  const auto& tag = ctx.Tag_Generation;
  const auto& temp = ctx.Temp_Generation;
  if (share.Revenue_share.empty() || share.Revenue_share == "0" ||
      !validation::TagValidation(tag.Tag_Type, tag.Template_id, tag.Status, tag.Is_Deleted) ||
      !validation::TemplateValidation(temp.Settings, temp.Status, temp.Is_Deleted)) {
    co_return std::string(kInvalid);
  }

  std::string markup;
  if (banner) {
    markup = co_await BannerBranch(st);
  } else if (video) {
    markup = co_await VideoBranch(st);
  }
  co_return AsyncResult(ctx, std::move(markup), st.refresh_script);
}

}  // namespace addelivery
