/*
 * Answers a banner request whose auction runs in the visitor's browser, as a page fragment, a bare
 * bidder list or a fixed word. GetPrebidBannerAd gathers trackers and rates, then
 * BuildPrebidBannerAd does the rest without waiting and writes the outcome into the context. One
 * element token ties the parts together: the bid entries' tracking, the passback wrapper, the
 * element ids and the runtime configuration carry the same value. The bidder list and the passback
 * are made before the kind of answer is chosen, because making the passback can also change the
 * context.
 */
#include "addelivery/ad/prebid_banner.h"

#include <utility>

#include "addelivery/ad/page_runtime.h"
#include "addelivery/ad/passback_snippet.h"
#include "common/console.h"
#include "common/json_binding.h"
#include "common/text.h"
#include "common/url.h"
#include "configuration/settings.h"

namespace addelivery::ad {
namespace {

using common::JsonValue;
using structure::ToviraOutput;

// The fragment is loaded into a page that already runs (a next level or a
// multi-format answer), by the runtime.
bool LoadedIntoRunningPage(const ToviraOutput& ctx) {
  return ctx.MultiadPrebidCal == "yes" || ctx.Adunit_type == "PrebidPriority";
}

// The trackers of one event as the runtime inserts them; empty without any.
std::string Trackers(const TrackerBuckets& trackers, TrackerEvent event) {
  return trackers.Empty(event) ? std::string() : trackers.Group(event);
}

// An encoding error is reported and empty output becomes "null", so a script that parses the
// answer still receives valid JSON.
std::string JsonText(const JsonValue& value) {
  auto encoded = common::EncodeJson(value);
  if (!encoded.error.empty()) common::Warn(encoded.error);
  return encoded.text.empty() ? "null" : encoded.text;
}

// The id is the prefix plus the token: "clk_" with token "ab12c" gives clk_ab12c. An event without
// trackers gets no element.
std::string Container(std::string_view prefix, const std::string& t, const TrackerBuckets& trackers,
                      TrackerEvent event) {
  if (trackers.Empty(event)) return {};
  return "<div id='" + std::string(prefix) + t + "'></div>";
}

struct Variant {
  int iframe_width = 444;
  bool adrend = true;  // the "adrend" marker and the auto-refresh box
};

// Auto-refresh is tested first, so a "PrebidPriority" slot that also refreshes gets width 500
// without the marker, not 300 with it.
Variant ChooseVariant(const ToviraOutput& ctx) {
  if (ctx.Autorefresh == "yes") return {500, false};
  if (ctx.Adunit_type == "PrebidPriority") return {300, true};
  return {444, true};
}

}  // namespace

PrebidPageSettings PrebidPageSettings::From(const configuration::Settings& settings) {
  PrebidPageSettings out;
  out.library_path = settings.library_path;
  out.player_path = settings.player_path;
  out.common_path = settings.file_commonpath;
  out.jquery = settings.script_jquery;
  out.video_placeholder = settings.video_placeholder;
  out.tracking = adrtb::PrebidTrackingSettings::From(settings);
  return out;
}

// The template type decides which record the settings are decoded into. A type other than "1", "2"
// or "3" leaves the snippet empty, and the result is then an encoded empty wrapper rather than an
// empty string.
std::string PrebidPassback(ToviraOutput& ctx, std::string_view token) {
  const std::string t(token);
  std::string snippet;
  const std::string& settings = ctx.Temp_Generation.Settings;
  const std::string& type = ctx.Temp_Generation.Template_type;
  if (type == "1") {
    structure::Tagsettings banner;
    // A decoding failure does not stop the page: it is reported, and the snippet is built from
    // whatever the record holds by then.
    if (std::string error = common::DecodeJson(settings, banner); !error.empty()) common::Warn(error);
    snippet = BannerPassbackSnippet(banner.Passback, ctx.Banner_Template);
  } else if (type == "2" || type == "3") {
    structure::Outstream_Template video;
    if (std::string error = common::DecodeJson(settings, video); !error.empty()) common::Warn(error);
    // Side effect on the context, for video templates: the id recorded here is that of the wrapper
    // returned below, so the two must change together.
    ctx.Viewable_Tagid = "test-ad" + t;
    const auto& passback = video.TempPassback;
    snippet = VideoPassbackSnippet(passback.LinkOrTag, passback.URL, passback.DestinationUrl);
  }
  return common::PathEscape("<div id='test-ad" + t + "'>" + snippet + "</div>");
}

JsonValue PrebidRates(const multiCurrency::CurrencyTable& rates) {
  JsonValue out;
  out["USD"]["USD"] = 1;
  // The table's rate is KRW per USD: 1250 gives USD to KRW 1250 and KRW to USD 0.0008. Zero or
  // less would make the inverse meaningless, so then USD to USD is the sole entry.
  if (rates.rate > 0) {
    out["USD"]["KRW"] = rates.rate;
    out["KRW"]["KRW"] = 1;
    out["KRW"]["USD"] = 1 / rates.rate;
  }
  return out;
}

// Entries keep the order of the sources. The token must be the one used for the page's element
// ids, as it is passed on into each entry's tracking.
JsonValue PrebidBidders(ToviraOutput& ctx, const std::vector<structure::AdSourceDetails>& sources,
                        std::string_view token, const multiCurrency::CurrencyTable& rates,
                        const adrtb::PrebidTrackingSettings& tracking) {
  JsonValue::Array entries;
  for (const structure::AdSourceDetails& source : sources) {
    // Each entry starts empty: one bidder's parameters never leak into the
    // next bidder's entry.
    JsonValue entry;
    const std::string error = common::DecodeJson(source.Src_Obj, entry);
    // Text that parses is not enough: a list or a number is valid JSON too, but the tracking step
    // below needs an object to add its keys to.
    if (!error.empty() || !entry.IsObject()) {
      common::Warn("Prebid source " + source.Adsourceid + " left out: its src_obj is not a JSON object");
      continue;
    }
    // Changes the entry in place, so it has to run before the entry is moved into the list.
    adrtb::PrebidTracking(entry.AsObject(), ctx, token, source, rates, tracking);
    entries.push_back(std::move(entry));
  }
  JsonValue bidders;
  // For "PrebidPriority" the key is absent rather than set to another value. MultiAdformatPriority
  // below is likewise present just when MarketPlace is "yes".
  if (ctx.Adunit_type != "PrebidPriority") bidders["Addelivery_Tag"] = "no";
  bidders["MarketPlace"] = ctx.MultiAdFormat ? "yes" : "no";
  if (ctx.MultiAdFormat) bidders["MultiAdformatPriority"] = ctx.MultiAdformatPriority;
  bidders["Bidder_Details"] = std::move(entries);
  return bidders;
}

PrebidBannerConfig PrebidBannerPageConfig(const ToviraOutput& ctx, std::string_view token,
                                          std::string_view auction, JsonValue bidders, std::string passback,
                                          PrebidFormats formats, const TrackerBuckets& trackers,
                                          const multiCurrency::CurrencyTable& rates,
                                          const PrebidPageSettings& settings) {
  PrebidBannerConfig config;
  config.suffix = std::string(token);
  config.auction = std::string(auction);
  config.bids = std::move(bidders);
  config.passback = std::move(passback);
  config.currency = ctx.Bidding_currency;
  config.rates = PrebidRates(rates);
  config.sellerDomain = ctx.PublisherDetails.Publisher_Seller.Domain;
  config.sellerId = ctx.PublisherDetails.Publisher_Seller.Seller_id;
  config.base = settings.common_path;
  // The slash is added here and again for viewability.js, so a library path that ends in one would
  // give a double slash.
  config.prebidUrl = settings.library_path + "/" + std::string(kRuntimePrebidFile);
  config.loc = ctx.CORSDomain;
  config.requestId = ctx.Request_Id;
  config.autoRefresh = ctx.Autorefresh == "yes";
  config.video = formats == PrebidFormats::kBannerAndVideo;
  // This is the ad unit's own size. The iframe in the markup takes its width from ChooseVariant
  // instead, so the two can differ.
  config.width = ctx.Adunit_details.Width;
  config.height = ctx.Adunit_details.Height;
  config.viewability = settings.library_path + "/viewability.js";
  config.playerPath = settings.player_path;
  config.jquery = settings.jquery;
  config.placeholder = settings.video_placeholder;
  // Without trackers for an event the text is empty and the record omits its key, in step with
  // Container, which then omits the element.
  config.impressionTrackers = Trackers(trackers, TrackerEvent::kImpression);
  config.clickTrackers = Trackers(trackers, TrackerEvent::kClick);
  config.viewableTrackers = Trackers(trackers, TrackerEvent::kViewable);
  return config;
}

void BuildPrebidBannerAd(ToviraOutput& ctx, const std::vector<structure::AdSourceDetails>& sources,
                         PrebidFormats formats, const TrackerBuckets& trackers,
                         const multiCurrency::CurrencyTable& rates, const PrebidPageSettings& settings,
                         common::RandomSource& random) {
  ctx.DeliveryAdType = "Prebid";
  const std::string r = common::RandToken(5, random);
  // The token is kept in the context's Autorefreshrand and drawn just when that is empty, so a
  // value already there is reused.
  const std::string t = ElementToken(ctx, random);
  // Without viewable trackers the context keeps the Viewable_Html it came with.
  if (!trackers.Empty(TrackerEvent::kViewable)) ctx.Viewable_Html = trackers.Group(TrackerEvent::kViewable);

  JsonValue bidders = PrebidBidders(ctx, sources, t, rates, settings.tracking);
  // Needed before the early returns for its effect on Viewable_Tagid; the text itself goes into
  // the full page alone.
  std::string passback = PrebidPassback(ctx, t);

  // Comes before the ad unit type check, so a slot of another type gets this answer too. Html then
  // holds a marker word, not markup.
  if (ctx.Is_Prebidwon == "Yes") {
    ctx.External_ad = true;
    ctx.Html = "Prebidwon";
    return;
  }
  // Other types leave with Html and External_ad as they were, though DeliveryAdType and the values
  // set above have already changed.
  if (ctx.Adunit_type != "async" && ctx.Adunit_type != "PrebidPriority") return;
  ctx.External_ad = true;
  // The check above leaves two types, so this means an "async" call for a later level. A
  // "PrebidPriority" call goes on to the full fragment even when NextPriority is set.
  if (ctx.NextPriority && ctx.Adunit_type != "PrebidPriority") {
    // A later level reached through the decision call: the waiting page
    // runs this level's auction in the same slot.
    ctx.Html = JsonText(bidders);
    return;
  }

  const Variant variant = ChooseVariant(ctx);
  // A first "async" page without auto-refresh gets the viewImp_ element inside its wrapper; the
  // other cases do without it.
  const bool short_wrapper = ctx.Autorefresh == "yes" || LoadedIntoRunningPage(ctx);
  const std::string open = short_wrapper ? "<div id='test-ad" + t + "'> "
                                         : "<div id='test-ad" + t + "'> <div id='viewImp_" + t + "'>";
  const std::string close = short_wrapper ? "</div>" : "</div> </div>";

  std::string html;
  if (variant.adrend) html += "<div id=\"adrend\"></div>";
  html += open;
  if (variant.adrend) html += "<div id='autoref-ad" + t + "'>";
  html += "<iframe id='Prebid_" + t + "' frameborder='0' scrolling='no' marginwidth='0' marginheight='0'" +
          " allowtransparency='true' width='" + std::to_string(variant.iframe_width) +
          "' height='300'></iframe>";
  html += Container("clk_", t, trackers, TrackerEvent::kClick);
  html += Container("viewble_", t, trackers, TrackerEvent::kViewable);
  html += Container("track_", t, trackers, TrackerEvent::kImpression);
  html += "</div>";
  html += close;

  // Also in a fragment loaded into a running page: the runtime installs
  // once, and a page that did not have it (another kind of answer asked for
  // the next level) gets it.
  html += RuntimeScriptTag(settings.common_path);
  // The bidder list and passback are moved away here and must not be read afterwards. The bare
  // bidder list answer above therefore has to be encoded earlier.
  const PrebidBannerConfig config = PrebidBannerPageConfig(ctx, t, r, std::move(bidders), std::move(passback),
                                                           formats, trackers, rates, settings);
  // The call goes last, so that the elements it refers to and the runtime's script tag stand
  // before it in the document.
  html += RuntimeCall("prebid", RuntimeConfigJson(config));
  ctx.Html = std::move(html);
}

// The context pointer and the sources are held by value, so they live in the coroutine across its
// waits. The client is a reference and must outlive the call.
boost::asio::awaitable<void> GetPrebidBannerAd(structure::ToviraOutputPtr ctx,
                                               std::vector<structure::AdSourceDetails> sources,
                                               PrebidFormats formats, fetching::Client& client) {
  structure::Adsource_Tracker adsource_trackers;
  structure::Adunit_Tracker adunit_trackers;
  fetching::FetchBatch batch;
  // Trackers are read for the first source alone, and front() on an empty list would be undefined
  // behaviour. The ad unit's trackers are requested in either case.
  if (!ctx->Adsource_details.empty())
    batch.AdsourceTracker(ctx->Adsource_details.front().Adsourceid, adsource_trackers);
  batch.AdunitTracker(ctx->Adunit_details.Adunit_id, adunit_trackers);
  // The two tracker records are filled by this run, so they may be read just after it.
  co_await batch.Run(client);
  const multiCurrency::CurrencyTable rates = co_await multiCurrency::ReadCurrency(client);
  const TrackerBuckets trackers = GatherTrackers(adsource_trackers.Data, adunit_trackers.Data);
  BuildPrebidBannerAd(*ctx, sources, formats, trackers, rates,
                      PrebidPageSettings::From(configuration::Current()));
}

}  // namespace addelivery::ad
