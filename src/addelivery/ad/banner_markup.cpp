/*
 * Turns a winning ad, direct or from RTB, into the HTML and the signed tracking addresses stored
 * in the request's context. Tracker entries are sorted into buckets by event and kind beforehand;
 * the two render functions combine them with the addresses and an element token, and end the
 * markup with one call that hands the page runtime a JSON configuration. The token ties the parts
 * together, since the element ids and the configuration's suffix use the same value. Impression
 * trackers go straight into the markup, while viewable and click trackers travel in the
 * configuration. Both renderers check that there is something to show before they change the
 * context.
 */
#include "addelivery/ad/banner_markup.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "addelivery/ad/page_runtime.h"
#include "common/alphabet.h"
#include "common/console.h"
#include "common/html.h"
#include "common/js_escape.h"
#include "common/number.h"
#include "common/text.h"
#include "common/url.h"
#include "common/url_signing.h"
#include "configuration/settings.h"

namespace addelivery::ad {

using common::WithQuery;

namespace {

using structure::AdSourceDetails;
using structure::ToviraOutput;

// Builds a filtered copy. The result cannot be longer than the input, so the one reservation is
// enough for the whole loop.
std::string Without(std::string_view text, char drop) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != drop) out += c;
  return out;
}

// The source goes between single quotes as it stands, so escaping is the caller's part. The image
// has zero size by attribute and by style: it is there for its request, not to be seen.
std::string PixelImage(std::string_view escaped_src) {
  std::string out = "<img src='";
  out += escaped_src;
  out += "' width='0' height='0' alt='' style='width: 0px; height: 0px;' />";
  return out;
}

// Maps the stored codes "1" to "3" onto 0 to 2, which are both array indexes and the values of
// TrackerEvent and TrackerKind. Other text, such as "", "0" or "12", gives -1.
int DigitOf(std::string_view code) {
  if (code.size() != 1 || code[0] < '1' || code[0] > '3') return -1;
  return code[0] - '1';
}

// Appends without clearing, so one call per list keeps the lists in call order. An entry with
// event "3" and type "1", for example, lands in text[2][0], the image bucket for clicks.
void Gather(std::span<const structure::Tracker_Data> entries, TrackerBuckets& buckets) {
  for (const auto& entry : entries) {
    const int event = DigitOf(entry.Event);
    const int kind = DigitOf(entry.Tracker_type);
    // Has to come before the indexing below: -1 cast to std::size_t would point far outside the
    // arrays.
    if (event < 0 || kind < 0) continue;
    std::string source = Without(Without(entry.Tracker_src, '\n'), '\\');
    std::string prepared;
    // An image entry is a bare address that needs an element built around it; script and iframe
    // entries already are markup.
    if (kind == static_cast<int>(TrackerKind::kImg)) {
      prepared = PixelImage(common::HtmlEscape(source));
    } else {
      prepared = common::ReplaceAll(source, "  ", " ");
    }
    buckets.text[static_cast<std::size_t>(event)][static_cast<std::size_t>(kind)] += prepared;
  }
}

// The share of the slot in view that counts: tall formats are rarely seen
// whole.
std::int64_t ViewablePercent(const ToviraOutput& ctx) { return ctx.Banner_Template.Height < 1000 ? 75 : 30; }

// Fills in what direct and RTB banners have in common. clickUrl and clicks are left empty for each
// renderer to set, and the impression group is absent because it is written into the markup.
BannerConfig BaseConfig(const ToviraOutput& ctx, const TrackerBuckets& trackers,
                        const BannerSettings& settings, const std::string& token, std::string_view request_id,
                        std::string_view viewable_url) {
  BannerConfig config;
  config.suffix = token;
  config.requestId = std::string(request_id);
  config.viewableUrl = std::string(viewable_url);
  config.viewability = settings.viewability_script;
  // A template 250 high gives 75 percent; one exactly 1000 high already gives 30, because the
  // comparison is strict.
  config.percent = ViewablePercent(ctx);
  config.viewableTrackers = trackers.Group(TrackerEvent::kViewable);
  config.clickTrackers = trackers.Group(TrackerEvent::kClick);
  return config;
}

// The runtime's script element and its one call for `config`. The JSON
// binding escapes "<", ">" and "&"; apostrophes are escaped too, so the
// call survives an adapter answer that swaps its double quotes for single
// ones.
std::string BannerCall(const BannerConfig& config, const BannerSettings& settings) {
  return RuntimeScriptTag(settings.runtime_base) + RuntimeCall("banner", RuntimeConfigJson(config));
}

// The pieces that every fragment is made of.
struct Pieces {
  std::string token;
  std::string width;
  std::string height;
  std::string wrapper_open;
  std::string wrapper_close;
  std::string viewable_div;
  std::string pixel;
  std::string impression_trackers;
  std::string anchor_open;
  std::string track_div;
  std::string size_div_open;
  std::string size_div_close;
  std::string box_open;
};

// The wrapper the viewability measurement watches.
void Wrap(const ToviraOutput& ctx, const std::string& t, std::string& open, std::string& close) {
  if (ctx.Autorefresh == "yes") {
    open = "<div id='test-ad" + t + "'>";
    close = "</div>";
  } else if (ctx.MultiadPrebidCal != "yes" && ctx.Adunit_type != "PrebidPriority") {
    open = "<div id='test-ad" + t + "'> <div id='viewImp_" + t + "'>";
    close = "</div> </div>";
  }
}

// Opens a div and leaves its closing to the caller. The closing text can thus also end an element
// opened earlier, as TagFragment does with its click box.
std::string Beacon(const Pieces& p, std::string_view close) {
  return "<div id='beacon_" + p.token +
         "' style='position: absolute; left: 0px; top: 0px; visibility: hidden;'>" + p.pixel +
         std::string(close);
}

// A piece that does not apply stays an empty string, so the fragments can join the pieces without
// repeating the conditions.
Pieces BuildPieces(const TrackerBuckets& trackers, const TrackingUrls& urls, const ToviraOutput& ctx,
                   std::string token) {
  Pieces p;
  p.token = std::move(token);
  // Bound after the move, so it refers to the token in its final place and not to the emptied
  // parameter.
  const std::string& t = p.token;
  // The size comes from the request's banner template; an RTB banner takes its size from the bid
  // instead.
  p.width = std::to_string(ctx.Banner_Template.Width);
  p.height = std::to_string(ctx.Banner_Template.Height);
  p.pixel = PixelImage(urls.impression);
  p.impression_trackers = trackers.Group(TrackerEvent::kImpression);
  // RenderRtbBanner writes the same id prefix, so a change of its spelling has to be made in both
  // places.
  if (!trackers.Empty(TrackerEvent::kViewable)) p.viewable_div = "<div id='viewble_" + t + "'></div>";
  Wrap(ctx, t, p.wrapper_open, p.wrapper_close);
  // With click trackers the anchor gets an id and the HTML5 frame gets a sized div around it.
  // Without them the anchor is plain, and the opening and closing size pieces are both empty, so
  // the markup stays balanced.
  if (!trackers.Empty(TrackerEvent::kClick)) {
    p.anchor_open = "<a id='checkclimg_" + t + "'  href='" + urls.click_through + "' target='_blank' >";
    p.track_div = "<div id='track_" + t + "'></div>";
    p.size_div_open = "<div id='ad_" + t + "' style='width:" + p.width + "px;height:" + p.height + "px;'>";
    p.size_div_close = "</div>";
  } else {
    p.anchor_open = "<a href='" + urls.click_through + "' target='_blank'>";
  }
  // Has no matching closing piece: TagFragment ends the box through the beacon's closing text,
  // LinkFragment writes the end itself.
  p.box_open = "<div id='checkclktr_" + t + "' style='cursor: pointer;width: " + p.width +
               "px; height: " + p.height + "px;'>";
  return p;
}

// The shared end of the four fragments. The wrapper has to close last, because each fragment opens
// it first.
std::string Tail(const Pieces& p, std::string_view beacon_close) {
  return Beacon(p, beacon_close) + p.track_div + p.viewable_div + p.impression_trackers + p.wrapper_close;
}

// The anchor ends before the tail, so the pixel and the trackers lie outside the link. Hosts and
// file name are escaped because they sit in a single-quoted attribute.
std::string ImageFragment(const Pieces& p, const AdSourceDetails& winner, const BannerSettings& settings) {
  return p.wrapper_open + p.anchor_open + "<img src='" + common::HtmlEscape(settings.protocol) +
         common::HtmlEscape(settings.images) + "/" + common::HtmlEscape(winner.FileName) + "' width='" +
         p.width + "' height='" + p.height + "' alt='' title='' border='0' />" + "</a>" + Tail(p, "</div>");
}

// Writes no anchor, unlike the image kind: the creative receives the landing page as clickTag and
// the runtime is told to watch the frame.
std::string Html5Fragment(const Pieces& p, const AdSourceDetails& winner, const BannerSettings& settings,
                          std::string_view landing) {
  const std::string& t = p.token;
  // The landing page travels as a query value so that its own query string
  // stays part of clickTag.
  return p.wrapper_open + p.size_div_open + "<iframe id='rv-h5-" + t + "' name='rv-h5-" + t + "' src='" +
         common::HtmlEscape(settings.protocol) + common::HtmlEscape(settings.image) + "/" +
         common::HtmlEscape(winner.FileName) + "?clickTag=" + common::QueryEscape(landing) +
         "' marginwidth='0' marginheight='0' scrolling='no'  frameborder='0' width='" + p.width +
         "' height='" + p.height + "' style='width: " + p.width + "px; height: " + p.height +
         "px; border: 0'></iframe>" + p.size_div_close + Tail(p, "</div>");
}

// Strips the CDATA guards and keeps the rest of the tag. Of the two closing tags given to Tail,
// the first ends the beacon and the second the click box, so the beacon lies inside the box.
std::string TagFragment(const Pieces& p, const AdSourceDetails& winner) {
  // The advertiser's own tag is markup by design: it is written as stored.
  const std::string tag =
      common::ReplaceAll(common::ReplaceAll(winner.Thirdpartytag, "<!--//<![CDATA[", ""), "//]]>-->", "");
  return p.wrapper_open + p.box_open + tag + Tail(p, "</div></div>");
}

// The box ends right after the image, so the tail needs just the beacon's own closing tag.
std::string LinkFragment(const Pieces& p, const Platform& platform) {
  return p.wrapper_open + p.box_open + "<img src='" + common::HtmlEscape(platform.Platform_link) +
         "' width='" + p.width + "' height='" + p.height + "' alt='' title='' border='0' /></div> " +
         Tail(p, "</div>");
}

// How the runtime counts a click on each kind: the image's anchor is
// itself the click through this server; the HTML5 frame only shows that it
// took the focus; a tag or a link sits in a click box.
std::string ClickKind(std::string_view adtype) {
  if (adtype == "B_IMG") return "anchor";
  if (adtype == "B_HTML") return "frame";
  return "box";
}

// Accepts any record with a JSON binding, which lets direct and RTB winners share it. An encoding
// error is reported and does not stop the rendering.
void WinningResponse(BannerConfig& config, std::string_view type, const auto& record) {
  auto encoded = common::EncodeJson(record);
  if (!encoded.error.empty()) common::Warn(encoded.error);
  config.winningAdType = std::string(type);
  config.winningResponse = std::move(encoded.text);
}

}  // namespace

// A context without a request gives an empty address instead of a null access.
std::string Referer(const ToviraOutput& ctx) { return ctx.R ? ctx.R->HeaderOr("Referer") : std::string(); }

BannerSettings BannerSettings::From(const configuration::Settings& settings) {
  // The initialisers are positional and have to follow the member order of BannerSettings. The
  // members are all strings, so the compiler would not notice two swapped values.
  return BannerSettings{settings.webpath_protocol, settings.webpath_delivery,   settings.webpath_images,
                        settings.webpath_image,    settings.script_viewability, settings.file_commonpath};
}

std::string TrackerBuckets::Group(TrackerEvent event) const {
  return At(event, TrackerKind::kImg) + At(event, TrackerKind::kJs) + At(event, TrackerKind::kIframe);
}

// Looks at the three buckets directly, without building the joined text that Group returns. The
// renderers use it to write helper elements only when there are trackers for them.
bool TrackerBuckets::Empty(TrackerEvent event) const {
  return At(event, TrackerKind::kImg).empty() && At(event, TrackerKind::kJs).empty() &&
         At(event, TrackerKind::kIframe).empty();
}

TrackerBuckets GatherTrackers(std::span<const structure::Tracker_Data> adsource,
                              std::span<const structure::Tracker_Data> adunit) {
  TrackerBuckets buckets;
  Gather(adsource, buckets);
  Gather(adunit, buckets);
  return buckets;
}

// The first key of each list carries the path and the "?", so it has to stay first. Key spelling
// differs by endpoint: /Click has adsourceid where /Impression has adsource_id, and /Viewable_Imp
// has tag_id where /Impression has tagid. An entry copied between lists therefore needs its key
// adapted. Signing wraps the finished query, so a new parameter belongs inside the list.
TrackingUrls BuildTrackingUrls(const AdSourceDetails& winner, const ToviraOutput& ctx,
                               std::string_view landing, const BannerSettings& settings) {
  const std::string base = settings.protocol + settings.delivery;
  const std::string referer = Referer(ctx);
  const auto& unit = ctx.Adunit_details;
  const auto& tag = ctx.Tag_Generation;
  TrackingUrls urls;
  // The link target of an image banner, so it carries the landing page in url.
  urls.click_through = common::SignedUrl(WithQuery(base, {{"/Click?requestid=", winner.Request_id},
                                        {"&adsourceid=", winner.Adsourceid},
                                        {"&adunitid=", unit.Adunit_id},
                                        {"&Providerid=", ctx.Provider_id},
                                        {"&Publisherid=", unit.Publisher},
                                        {"&url=", landing},
                                        {"&tagid=", tag.Tag_id},
                                        {"&tagtempid=", tag.Template_id},
                                        {"&pro_src_id=", winner.Provider_Src_id}}));
  // The same endpoint as above, but with url empty and the referring page in loc. The runtime
  // receives this one as clickUrl.
  urls.click_beacon = common::SignedUrl(WithQuery(base, {{"/Click?requestid=", winner.Request_id},
                                       {"&adsourceid=", winner.Adsourceid},
                                       {"&adunitid=", unit.Adunit_id},
                                       {"&Providerid=", ctx.Provider_id},
                                       {"&Publisherid=", unit.Publisher},
                                       {"&url=", ""},
                                       {"&tagid=", tag.Tag_id},
                                       {"&tagtempid=", tag.Template_id},
                                       {"&pro_src_id=", winner.Provider_Src_id},
                                       {"&loc=", referer}}));
  // Requested by the hidden pixel in the markup. The price is the winner's own value, passed on
  // without formatting.
  urls.impression = common::SignedUrl(WithQuery(base, {{"/Impression?req_id=", winner.Request_id},
                                     {"&adsource_id=", winner.Adsourceid},
                                     {"&adunit_id=", unit.Adunit_id},
                                     {"&provider_id=", ctx.Provider_id},
                                     {"&publisher_id=", unit.Publisher},
                                     {"&tagid=", tag.Tag_id},
                                     {"&tagtempid=", tag.Template_id},
                                     {"&pro_src_id=", winner.Provider_Src_id},
                                     {"&won_price=", winner.Bidprice},
                                     {"&res_cur=", ctx.Bidding_currency},
                                     {"&owned_by=", winner.Owned_by}}));
  urls.viewable = common::SignedUrl(WithQuery(base, {{"/Viewable_Imp?req_id=", winner.Request_id},
                                   {"&adsource_id=", winner.Adsourceid},
                                   {"&adunit_id=", unit.Adunit_id},
                                   {"&provider_id=", ctx.Provider_id},
                                   {"&publisher_id=", unit.Publisher},
                                   {"&tag_id=", tag.Tag_id},
                                   {"&tagtemp_id=", tag.Template_id},
                                   {"&pro_src_id=", winner.Provider_Src_id},
                                   {"&loc=", referer}}));
  return urls;
}

// Request, ad source and provider ids come from the tracking data inside the RTB answer; ad unit,
// publisher and tag ids come from the context. Key spelling varies by endpoint here too.
RtbTrackingUrls BuildRtbTrackingUrls(const adrtb::RTBResponse& final, const adrtb::Bid& bid,
                                     const ToviraOutput& ctx, const BannerSettings& settings) {
  const adrtb::TrackingData& id = final.Ads.Response.Tracking;
  const std::string base = settings.protocol + settings.delivery;
  const std::string referer = Referer(ctx);
  const auto& unit = ctx.Adunit_details;
  const auto& tag = ctx.Tag_Generation;
  RtbTrackingUrls urls;
  urls.viewable = common::SignedUrl(WithQuery(base, {{"/Viewable_Imp?req_id=", id.Request_Id},
                                   {"&adsource_id=", id.Adsource_Id},
                                   {"&adunit_id=", unit.Adunit_id},
                                   {"&provider_id=", id.Provider_Id},
                                   {"&publisher_id=", unit.Publisher},
                                   {"&tag_id=", tag.Tag_id},
                                   {"&tagtemp_id=", tag.Template_id},
                                   {"&pro_src_id=", id.ProviderSrc_Id},
                                   {"&loc=", referer}}));
  // The price is the bid's number turned into text, and the currency is the answer's own, where a
  // direct banner uses the context's bidding currency.
  urls.impression = common::SignedUrl(WithQuery(base, {{"/Impression?req_id=", id.Request_Id},
                                     {"&adsource_id=", id.Adsource_Id},
                                     {"&adunit_id=", unit.Adunit_id},
                                     {"&provider_id=", id.Provider_Id},
                                     {"&publisher_id=", unit.Publisher},
                                     {"&tagid=", tag.Tag_id},
                                     {"&tagtempid=", tag.Template_id},
                                     {"&pro_src_id=", id.ProviderSrc_Id},
                                     {"&won_price=", common::FormatFloat(bid.Price)},
                                     {"&res_cur=", final.Ads.Response.Cur},
                                     {"&loc=", referer},
                                     {"&owned_by=", id.Owned_by}}));
  urls.click = common::SignedUrl(WithQuery(base, {{"/Click?requestid=", id.Request_Id},
                                {"&adsourceid=", id.Adsource_Id},
                                {"&adunitid=", unit.Adunit_id},
                                {"&Providerid=", id.Provider_Id},
                                {"&Publisherid=", unit.Publisher},
                                {"&tagid=", tag.Tag_id},
                                {"&tagtempid=", tag.Template_id},
                                {"&pro_src_id=", id.ProviderSrc_Id},
                                {"&loc=", referer}}));
  // The second argument names "event", the key that this base address does not contain.
  urls.event = common::SignedUrl(WithQuery(base, {{"/Event_Track?req_id=", id.Request_Id},
                                {"&adsource_id=", id.Adsource_Id},
                                {"&adunitid=", unit.Adunit_id},
                                {"&provider_id=", id.Provider_Id},
                                {"&publisher_id=", unit.Publisher},
                                {"&tagid=", tag.Tag_id},
                                {"&tagtempid=", tag.Template_id},
                                {"&pro_src_id=", id.ProviderSrc_Id}}), {"event"});
  return urls;
}

// For example, "a_1" is kept while "a-1" is replaced. Because the new token is stored, a later
// call on the same context can find it, which keeps element ids stable across calls.
std::string ElementToken(ToviraOutput& ctx, common::RandomSource& random) {
  if (common::IsSuffixText(ctx.Autorefreshrand)) return ctx.Autorefreshrand;
  ctx.Autorefreshrand = common::RandToken(5, random);
  return ctx.Autorefreshrand;
}

// A kind added here also needs its own branch in RenderBanner, where the final branch treats
// whatever remains as "B_LINK".
bool IsBannerAdtype(std::string_view adtype) {
  return adtype == "B_IMG" || adtype == "B_HTML" || adtype == "B_TAG" || adtype == "B_LINK";
}

// The steps build on each other: the pieces need the addresses and the token, the fragment needs
// the pieces, and the adapter copy needs the finished Html.
void RenderBanner(const AdSourceDetails& winner, const TrackerBuckets& trackers,
                  const BannerSettings& settings, ToviraOutput& ctx, common::RandomSource& random) {
  // Has to stay ahead of the first write to ctx, so that an unsupported kind changes nothing.
  if (!IsBannerAdtype(winner.Adtype)) return;
  ctx.DeliveryAdType = "Direct";

  ClickThrough click;
  Platform platform;
  // The same JSON text is decoded twice, each time into a record that binds its own keys. An error
  // is reported and rendering goes on, possibly with an empty landing page.
  if (auto error = common::DecodeJson(winner.Src_Obj, click); !error.empty()) common::Warn(error);
  if (auto error = common::DecodeJson(winner.Src_Obj, platform); !error.empty()) common::Warn(error);
  const std::string& landing = click.ClickThrough;

  const TrackingUrls urls = BuildTrackingUrls(winner, ctx, landing, settings);
  ctx.Viewable_Imp = urls.viewable;
  ctx.ImpUrl = urls.impression;

  // Taken once and used for both the pieces and the configuration, so the runtime's suffix matches
  // the element ids.
  const std::string token = ElementToken(ctx, random);
  const Pieces pieces = BuildPieces(trackers, urls, ctx, token);
  ctx.ClickUrl = urls.click_through;

  if (winner.Adtype == "B_IMG") {
    // Html is assigned in each branch, so a direct banner replaces earlier content, while
    // RenderRtbBanner adds to it.
    ctx.Html = ImageFragment(pieces, winner, settings);
  } else if (winner.Adtype == "B_HTML") {
    ctx.Html = Html5Fragment(pieces, winner, settings, landing);
  } else if (winner.Adtype == "B_TAG") {
    ctx.Html = TagFragment(pieces, winner);
    ctx.FinalAdsourceType = "ThirdPartyTag";
  } else {
    ctx.Html = LinkFragment(pieces, platform);
  }

  BannerConfig config = BaseConfig(ctx, trackers, settings, token, winner.Request_id, urls.viewable);
  config.clickUrl = urls.click_beacon;
  config.clicks = ClickKind(winner.Adtype);
  // The value 2 goes with a direct winner, as 1 does with an RTB winner in RenderRtbBanner.
  // Otherwise both winning fields stay empty and the JSON omits them.
  if (ctx.MultiadWinAdType == 2 && ctx.MultiAdFormat && ctx.Adunit_type != "Adapter") {
    WinningResponse(config, "Direct Ad", ctx.MultiAdFinalDir);
  }
  // Follows the fragment, so the elements come before the call that refers to them.
  ctx.Html += BannerCall(config, settings);

  if (ctx.Adunit_type == "Adapter") {
    // Copied after the runtime call was appended, so the call is included. Each double quote gains
    // a backslash: {"a":1} becomes {\"a\":1}.
    ctx.AdapterHTML = common::ReplaceAll(ctx.Html, "\"", "\\\"");
    ctx.AdapterFinalAdsource = winner;
    ctx.AdapterPrice = winner.Bidprice;
  }
  ctx.Internal_ad = true;
}

// Works like RenderBanner, but wraps the bidder's markup in one fixed layout instead of choosing
// among fragments.
void RenderRtbBanner(const adrtb::RTBResponse& final, const TrackerBuckets& trackers,
                     const BannerSettings& settings, ToviraOutput& ctx, common::RandomSource& random) {
  // Without a bid, the function ends before it has changed ctx.
  const adrtb::Bid* bid = adrtb::FirstBid(final);
  if (!bid) return;
  const adrtb::TrackingData& id = final.Ads.Response.Tracking;
  ctx.DeliveryAdType = "RTB";
  const std::string t = ElementToken(ctx, random);

  std::string viewable_div;
  if (!trackers.Empty(TrackerEvent::kViewable)) viewable_div = "<div id='viewble_" + t + "'></div>";
  const RtbTrackingUrls urls = BuildRtbTrackingUrls(final, *bid, ctx, settings);
  ctx.Viewable_Imp = urls.viewable;
  std::string wrapper_open;
  std::string wrapper_close;
  // Both strings stay empty when neither wrapper case applies.
  Wrap(ctx, t, wrapper_open, wrapper_close);
  std::string track_div;
  if (!trackers.Empty(TrackerEvent::kClick)) track_div = "<div id='track_" + t + "'></div>";

  const bool adapter = ctx.Adunit_type == "Adapter";
  BannerConfig config = BaseConfig(ctx, trackers, settings, t, id.Request_Id, urls.viewable);
  config.clickUrl = urls.click;
  config.clicks = "box";
  // Names the div written around the creative below, so the two ids have to stay equal.
  config.clickBox = "ad_" + t;
  // A direct banner requests its impression address through a hidden pixel; here the address goes
  // to the runtime in the configuration.
  config.impressionUrl = urls.impression;
  if (ctx.MultiadWinAdType == 1 && ctx.MultiAdFormat && !adapter) {
    const std::int64_t type = ctx.MultiAdFinalRTB.Ads.Adtype;
    // Types other than 1 and 2 leave the winning fields empty, and so out of the JSON.
    if (type == 1) WinningResponse(config, "RTB Banner Ad", ctx.MultiAdFinalRTB);
    if (type == 2) WinningResponse(config, "RTB Video Ad", ctx.MultiAdFinalRTB);
  }

  // The creative is the bidder's own markup by design: written as sent.
  ctx.Html += wrapper_open + "<div id='ad_" + t + "'  style='width:" + std::to_string(bid->W) +
              "px;height:" + std::to_string(bid->H) + "px;'>" + bid->Adm + "</div>" +
              "<img width=0 height=0 src='" + common::HtmlEscape(bid->Burl) + "'>" + track_div +
              viewable_div + trackers.Group(TrackerEvent::kImpression) + wrapper_close +
              BannerCall(config, settings);

  if (adapter) {
    // Covers the whole of Html, including what it held before this call. Double quotes become
    // single ones here, where a direct banner escapes them with a backslash.
    ctx.AdapterHTML = common::ReplaceAll(ctx.Html, "\"", "'");
    char price[64];
    // Writes six decimals, so 1.5 becomes "1.500000". snprintf stays within the buffer and ends
    // the text with a null, cutting it off if it is too long.
    std::snprintf(price, sizeof price, "%.6f", bid->Price);
    ctx.AdapterPrice = price;
    ctx.AdapterAdtype = "RTB_BANNER";
    ctx.AdapterFinalAdsource.Adsourceid = id.Adsource_Id;
  }
  ctx.External_ad = true;
}

}  // namespace addelivery::ad
