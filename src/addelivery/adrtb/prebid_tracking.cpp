#include "addelivery/adrtb/prebid_tracking.h"

#include <initializer_list>
#include <utility>

#include "addelivery/adrtb/rtb_response.h"
#include "common/console.h"
#include "common/number.h"
#include "common/url.h"
#include "common/url_signing.h"
#include "configuration/settings.h"

namespace addelivery::adrtb {
namespace {

using KeyValue = std::pair<std::string_view, std::string_view>;

// This server's `path` with the query pairs (the first key carries the "?").
std::string Address(const PrebidTrackingSettings& settings, std::string_view path,
                    std::initializer_list<KeyValue> pairs, std::string_view tail = {}) {
  std::string out = common::WithQuery(settings.protocol + settings.delivery + std::string(path), pairs);
  out += tail;
  return out;
}

// The eight keys the counters, the win and the impression share, in order.
std::string CounterAddress(const PrebidTrackingSettings& settings, std::string_view path,
                           const structure::ToviraOutput& ctx, const structure::AdSourceDetails& source) {
  return Address(settings, path,
                 {{"?req_id=", source.Request_id},
                  {"&publisher_id=", source.Publisher},
                  {"&adunit_id=", ctx.Adunit_details.Adunit_id},
                  {"&provider_id=", source.Provider},
                  {"&adsource_id=", source.Adsourceid},
                  {"&tagid=", ctx.Tag_id},
                  {"&tagtempid=", ctx.Tag_Generation.Template_id},
                  {"&pro_src_id=", source.Provider_Src_id}});
}

std::string EventAddress(const PrebidTrackingSettings& settings, const structure::ToviraOutput& ctx,
                         const structure::AdSourceDetails& source) {
  return Address(settings, "/Event_Track",
                 {{"?req_id=", source.Request_id},
                  {"&adsource_id=", source.Adsourceid},
                  {"&adunitid=", ctx.Adunit_details.Adunit_id},
                  {"&provider_id=", source.Provider},
                  {"&publisher_id=", source.Publisher},
                  {"&tagid=", ctx.Tag_id},
                  {"&tagtempid=", ctx.Tag_Generation.Template_id},
                  {"&pro_src_id=", source.Provider_Src_id}});
}

std::string Loc(const structure::ToviraOutput& ctx) { return "&loc=" + common::QueryEscape(ctx.CORSDomain); }

// The values a multi-format page compares the Prebid price with: the better
// of the recorded RTB and direct candidates (direct on a tie).
void AddComparisonValues(common::JsonValue::Object& entry, const structure::ToviraOutput& ctx) {
  const structure::AdSourceDetails& direct = ctx.MultiAdFinalDir;
  const Bid* rtb = FirstBid(ctx.MultiAdFinalRTB);
  bool rtb_better = false;
  if (rtb != nullptr) {
    const common::ParsedFloat parsed = common::ParseFloat(direct.Bidprice);
    if (!parsed.error.empty()) common::Warn("Error: " + parsed.error);
    rtb_better = parsed.value < rtb->Price;
  }
  if (rtb_better) {
    entry["Bidding_cpm"] = rtb->Price;
    entry["Bidding_Adtype"] = "RTB";
    entry["Bidding_adsourceID"] = ctx.MultiAdFinalRTB.Ads.Response.Tracking.Adsource_Id;
  } else {
    entry["Bidding_cpm"] = direct.Bidprice;
    entry["Bidding_Adtype"] = "Direct";
    entry["Bidding_adsourceID"] = direct.Adsourceid;
  }
  entry["Bidding_tagID"] = ctx.Tag_Generation.Tag_id;
  entry["Bidding_adunitID"] = ctx.Adunit_details.Adunit_id;
  entry["Bidding_requestID"] = ctx.Request_Id;
  entry["Bidding_providerSrcID"] = direct.Provider_Src_id;
}

}  // namespace

PrebidTrackingSettings PrebidTrackingSettings::From(const configuration::Settings& settings) {
  return {settings.webpath_protocol, settings.webpath_delivery};
}

PrebidTrackingUrls BuildPrebidTrackingUrls(const structure::ToviraOutput& ctx,
                                           const structure::AdSourceDetails& source,
                                           const PrebidTrackingSettings& settings) {
  PrebidTrackingUrls urls;
  const std::string loc = Loc(ctx);
  using common::SignedUrl;
  urls.Request_URL = SignedUrl(CounterAddress(settings, "/Ad_Request", ctx, source) + "&req_count=1" + loc);
  // The page appends "&res_count=" (1 when the bidder answered), and the
  // price of the winning bid to the impression: the server checks both.
  urls.Response_URL = SignedUrl(CounterAddress(settings, "/Ad_Response", ctx, source) + loc, {"res_count"});
  urls.Adwon_URL = SignedUrl(CounterAddress(settings, "/Ad_Win", ctx, source) + "&won_count=1" + loc);
  urls.AdImpression_URL = SignedUrl(CounterAddress(settings, "/Impression", ctx, source) + loc +
                                        "&res_cur=" + common::QueryEscape(ctx.Bidding_currency) +
                                        "&owned_by=" + common::QueryEscape(source.Owned_by),
                                    {"won_price"});
  const std::string event = EventAddress(settings, ctx, source);
  urls.AdTrack = SignedUrl(event, {"event"});
  urls.AdClick_URL = SignedUrl(Address(settings, "/Click",
                                       {{"?requestid=", source.Request_id},
                                        {"&adsourceid=", source.Adsourceid},
                                        {"&adunitid=", ctx.Adunit_details.Adunit_id},
                                        {"&Providerid=", source.Provider},
                                        {"&Publisherid=", source.Publisher},
                                        {"&tagid=", ctx.Tag_id},
                                        {"&tagtempid=", ctx.Tag_Generation.Template_id},
                                        {"&pro_src_id=", source.Provider_Src_id}},
                                       loc));
  urls.AdViewImpression_URL = SignedUrl(Address(settings, "/Viewable_Imp",
                                                {{"?req_id=", source.Request_id},
                                                 {"&publisher_id=", source.Publisher},
                                                 {"&adunit_id=", ctx.Adunit_details.Adunit_id},
                                                 {"&provider_id=", source.Provider},
                                                 {"&adsource_id=", source.Adsourceid},
                                                 {"&tag_id=", ctx.Tag_id},
                                                 {"&tagtemp_id=", ctx.Tag_Generation.Template_id},
                                                 {"&pro_src_id=", source.Provider_Src_id}},
                                                loc));
  urls.AdViewableEvent_URL = urls.AdTrack + "&event=5sView";
  return urls;
}

double PrebidFloor(const structure::ToviraOutput& ctx, const structure::AdSourceDetails& source,
                   const multiCurrency::CurrencyTable& rates) {
  const common::ParsedFloat price = common::ParseFloat(source.Bidprice);
  const double value = price.error.empty() ? price.value : 0;
  // Without a rate the floor is not known; the failure is counted and
  // reported, and the page's own auction still prices the bids.
  return multiCurrency::ConvertCurrency(rates, value, ctx.Bidding_currency, ctx.Account_currency).value_or(0);
}

void PrebidTracking(common::JsonValue::Object& entry, structure::ToviraOutput& ctx,
                    std::string_view /*token*/, const structure::AdSourceDetails& source,
                    const multiCurrency::CurrencyTable& rates, const PrebidTrackingSettings& settings) {
  PrebidTrackingUrls urls = BuildPrebidTrackingUrls(ctx, source, settings);
  ctx.Viewable_Imp = urls.AdViewImpression_URL;
  entry["Request_URL"] = std::move(urls.Request_URL);
  entry["Response_URL"] = std::move(urls.Response_URL);
  entry["Adwon_URL"] = std::move(urls.Adwon_URL);
  entry["AdImpression_URL"] = std::move(urls.AdImpression_URL);
  entry["AdTrack"] = std::move(urls.AdTrack);
  entry["AdClick_URL"] = std::move(urls.AdClick_URL);
  entry["AdViewImpression_URL"] = std::move(urls.AdViewImpression_URL);
  entry["AdViewableEvent_URL"] = std::move(urls.AdViewableEvent_URL);

  entry["Request_Id"] = source.Request_id;
  entry["AdunitId"] = ctx.Adunit_details.Adunit_id;
  entry["AdunitName"] = ctx.Adunit_details.Name;
  entry["tagid"] = ctx.Tag_id;
  entry["priority"] = ctx.Priority_Level;
  entry["priority_next"] = ctx.Priority_Next;
  if (ctx.Adunit_details.Adunit_type == "2") AddComparisonValues(entry, ctx);
  entry["floorprice"] = PrebidFloor(ctx, source, rates);
  entry["BiddingCurrency"] = ctx.Bidding_currency;
}

}  // namespace addelivery::adrtb
