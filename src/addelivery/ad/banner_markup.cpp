#include "addelivery/ad/banner_markup.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/alphabet.h"
#include "common/console.h"
#include "common/html.h"
#include "common/js_escape.h"
#include "common/number.h"
#include "common/text.h"
#include "common/url.h"
#include "configuration/settings.h"

namespace addelivery::ad {

using common::WithQuery;

namespace {

using structure::AdSourceDetails;
using structure::ToviraOutput;

std::string Without(std::string_view text, char drop) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != drop) out += c;
  return out;
}

std::string PixelImage(std::string_view escaped_src) {
  std::string out = "<img src='";
  out += escaped_src;
  out += "' width='0' height='0' alt='' style='width: 0px; height: 0px;' />";
  return out;
}

int DigitOf(std::string_view code) {
  if (code.size() != 1 || code[0] < '1' || code[0] > '3') return -1;
  return code[0] - '1';
}

void Gather(std::span<const structure::Tracker_Data> entries, TrackerBuckets& buckets) {
  for (const auto& entry : entries) {
    const int event = DigitOf(entry.Event);
    const int kind = DigitOf(entry.Tracker_type);
    if (event < 0 || kind < 0) continue;
    std::string source = Without(Without(entry.Tracker_src, '\n'), '\\');
    std::string prepared;
    if (kind == static_cast<int>(TrackerKind::kImg)) {
      prepared = PixelImage(common::HtmlEscape(source));
    } else {
      prepared = common::ReplaceAll(source, "  ", " ");
    }
    buckets.text[static_cast<std::size_t>(event)][static_cast<std::size_t>(kind)] += prepared;
  }
}

// A JS statement sending a GET to the address held in variable `var`.
std::string SendGet(std::string_view var) {
  return "var xhr_req = new XMLHttpRequest(); xhr_req.open('GET', " + std::string(var) +
         ", true); xhr_req.send();";
}

std::string ScriptElement(std::string_view body) { return "<script>" + std::string(body) + "</script>"; }

// The pieces that every fragment is made of.
struct Pieces {
  std::string token;
  std::string width;
  std::string height;
  std::string wrapper_open;
  std::string wrapper_close;
  std::string viewable_div;
  std::string viewability_script;
  std::string pixel;
  std::string impression_trackers;
  // Click pieces: empty without click trackers, but for the anchor.
  std::string anchor_open;
  std::string click_injection;
  std::string check_script;
  std::string check_html_script;
  std::string anchor_hook;
  std::string track_div;
  std::string size_div_open;
  std::string size_div_close;
  // Always built.
  std::string checkclk_script;
  std::string box_hook;
  std::string box_open;
};

// The wrapper the viewability script watches.
void Wrap(const ToviraOutput& ctx, const std::string& t, std::string& open, std::string& close) {
  if (ctx.Autorefresh == "yes") {
    open = "<div id='test-ad" + t + "'>";
    close = "</div>";
  } else if (ctx.MultiadPrebidCal != "yes" && ctx.Adunit_type != "PrebidPriority") {
    open = "<div id='test-ad" + t + "'> <div id='viewImp_" + t + "'>";
    close = "</div> </div>";
  }
}

std::string Beacon(const Pieces& p, std::string_view close) {
  return "<div id='beacon_" + p.token +
         "' style='position: absolute; left: 0px; top: 0px; visibility: hidden;'>" + p.pixel +
         std::string(close);
}

std::string ViewabilityScript(const ToviraOutput& ctx, std::string_view request_id,
                              std::string_view viewable_url, const BannerSettings& settings,
                              const std::string& t) {
  const std::string percent = ctx.Banner_Template.Height < 1000 ? "75" : "30";
  std::string s = "<script src='" + common::HtmlEscape(settings.viewability_script) + "'></script>";
  s += "<script>\n";
  s += "var ad_elem" + t + " = document.getElementById('test-ad" + t + "');\n";
  s += "var oav" + t + ";\nvar j" + t + " = 0;\n";
  // ViewableImp and percent stay inside the closure: several ads on one
  // page must not overwrite each other's beacon address.
  s += "(function () {\n";
  s += "var ViewableImp = '" + common::JsEscape(viewable_url) + "';\n";
  s += "localStorage.setItem('reqIDAuto" + t + "', '" + common::JsEscape(request_id) + "');\n";
  s += "var viewableUrl = new URL(ViewableImp, window.location.href);\n";
  s += "var percent = " + percent + ";\n";
  s += "oav" + t + " = new OpenAdViewability();\n";
  s += "j" + t + " = 0;\n";
  s += "oav" + t + ".checkViewability(ad_elem" + t + ", function (check) {\n";
  s += "if (check.percentViewable >= percent && j" + t +
       " == 0 && viewableUrl.searchParams.get('req_id') == " + "localStorage.getItem('reqIDAuto" + t +
       "')) {\n";
  s += ctx.Viewable_Html + "\n";
  s += SendGet("ViewableImp") + "\n";
  s += "localStorage.removeItem('reqIDAuto" + t + "');\n";
  s += "j" + t + "++;\n";
  s += "}\n});\n})();\n</script>";
  return s;
}

std::string BlurScript(const Pieces& p, const TrackingUrls& urls) {
  const std::string& t = p.token;
  std::string s = "<script>\nwindow.addEventListener('blur', function () {\nsetTimeout(function () {\n";
  s += "var focused = document.activeElement;\n";
  s += "if (focused && (focused.id == 'rv-h5-" + t + "' || focused.id == 'banner" + t + "')) {\n";
  s += p.click_injection + "\n";
  s += "var ClickD = '" + common::JsEscape(urls.click_beacon) + "';\n";
  s += SendGet("ClickD") + "\n";
  s += "window.focus();\n}\n}, 0);\n});\n</script>";
  return s;
}

Pieces BuildPieces(const AdSourceDetails& winner, const TrackerBuckets& trackers, const TrackingUrls& urls,
                   const BannerSettings& settings, ToviraOutput& ctx, std::string token) {
  Pieces p;
  p.token = std::move(token);
  const std::string& t = p.token;
  p.width = std::to_string(ctx.Banner_Template.Width);
  p.height = std::to_string(ctx.Banner_Template.Height);
  p.pixel = PixelImage(urls.impression);
  p.impression_trackers = trackers.Group(TrackerEvent::kImpression);

  if (!trackers.Empty(TrackerEvent::kViewable)) {
    p.viewable_div = "<div id='viewble_" + t + "'></div>";
    ctx.Viewable_Html = InjectionRoutine("view", t, "viewble_" + t, trackers.Group(TrackerEvent::kViewable));
  }

  Wrap(ctx, t, p.wrapper_open, p.wrapper_close);

  p.viewability_script = ViewabilityScript(ctx, winner.Request_id, urls.viewable, settings, t);

  if (!trackers.Empty(TrackerEvent::kClick)) {
    const std::string clicks = trackers.Group(TrackerEvent::kClick);
    p.anchor_open = "<a id='checkclimg_" + t + "'  href='" + urls.click_through + "' target='_blank' >";
    p.click_injection = InjectionRoutine("click", t, "track_" + t, clicks);
    p.check_script = ScriptElement("function check_" + t + "() {\n" + p.click_injection + "\n}");
    p.check_html_script =
        ScriptElement("function checkHTML_" + t + "() {\nvar trackHTML" + t +
                      " = document.getElementById('track_" + t + "');\nif (trackHTML" + t + ") trackHTML" +
                      t + ".innerHTML = \"" + common::JsEscape(clicks) + "\";\n}");
    p.anchor_hook = ScriptElement("var checkclimgEl" + t + " = document.getElementById('checkclimg_" + t +
                                  "');\nif (checkclimgEl" + t + ") checkclimgEl" + t +
                                  ".onclick = function () { check_" + t + "(); };");
    p.track_div = "<div id='track_" + t + "'></div>";
    p.size_div_open = "<div id='ad_" + t + "' style='width:" + p.width + "px;height:" + p.height + "px;'>";
    p.size_div_close = "</div>";
  } else {
    p.anchor_open = "<a href='" + urls.click_through + "' target='_blank'>";
  }

  p.checkclk_script =
      ScriptElement("function checkclk_" + t + "() {\n" + p.click_injection + "\nvar ClickD = '" +
                    common::JsEscape(urls.click_beacon) + "';\n" + SendGet("ClickD") + "\n}");
  p.box_hook = ScriptElement("var checkclktrEl" + t + " = document.getElementById('checkclktr_" + t +
                             "');\nif (checkclktrEl" + t + ") checkclktrEl" + t +
                             ".onclick = function () { checkclk_" + t + "(); };");
  p.box_open = "<div id='checkclktr_" + t + "' style='cursor: pointer;width: " + p.width +
               "px; height: " + p.height + "px;'>";
  return p;
}

std::string Tail(const Pieces& p, std::string_view beacon_close) {
  return Beacon(p, beacon_close) + p.track_div + p.viewable_div + p.impression_trackers + p.wrapper_close;
}

std::string ImageFragment(const Pieces& p, const AdSourceDetails& winner, const BannerSettings& settings) {
  return p.wrapper_open + p.check_script + p.anchor_open + "<img src='" +
         common::HtmlEscape(settings.protocol) + common::HtmlEscape(settings.images) + "/" +
         common::HtmlEscape(winner.FileName) + "' width='" + p.width + "' height='" + p.height +
         "' alt='' title='' border='0' />" + "</a>" + Tail(p, "</div>") + p.anchor_hook +
         p.viewability_script;
}

std::string Html5Fragment(const Pieces& p, const AdSourceDetails& winner, const BannerSettings& settings,
                          std::string_view landing, const TrackingUrls& urls) {
  const std::string& t = p.token;
  // The landing page travels as a query value so that its own query string
  // stays part of clickTag.
  return p.wrapper_open + p.check_html_script + p.size_div_open + "<iframe onclick='return checkHTML_" + t +
         "()' id='rv-h5-" + t + "' name='rv-h5-" + t + "' src='" + common::HtmlEscape(settings.protocol) +
         common::HtmlEscape(settings.image) + "/" + common::HtmlEscape(winner.FileName) +
         "?clickTag=" + common::QueryEscape(landing) +
         "' marginwidth='0' marginheight='0' scrolling='no'  frameborder='0' width='" + p.width +
         "' height='" + p.height + "' style='width: " + p.width + "px; height: " + p.height +
         "px; border: 0'></iframe>" + p.size_div_close + Tail(p, "</div>") + p.viewability_script +
         BlurScript(p, urls);
}

std::string TagFragment(const Pieces& p, const AdSourceDetails& winner) {
  // The advertiser's own tag is markup by design: it is written as stored.
  const std::string tag =
      common::ReplaceAll(common::ReplaceAll(winner.Thirdpartytag, "<!--//<![CDATA[", ""), "//]]>-->", "");
  return p.wrapper_open + p.checkclk_script + p.box_open + tag + Tail(p, "</div></div>") + p.box_hook +
         p.viewability_script;
}

std::string LinkFragment(const Pieces& p, const Platform& platform) {
  return p.wrapper_open + p.checkclk_script + p.box_open + "<img src='" +
         common::HtmlEscape(platform.Platform_link) + "' width='" + p.width + "' height='" + p.height +
         "' alt='' title='' border='0' /></div> " + Tail(p, "</div>") + p.box_hook + p.viewability_script;
}

std::string MultiFormatConsoleScript(const ToviraOutput& ctx) {
  auto encoded = common::EncodeJson(ctx.MultiAdFinalDir);
  if (!encoded.error.empty()) common::Warn(encoded.error);
  return "<script>\nvar res = '" + common::JsEscape(encoded.text) +
         "';\nconsole.log(\"Winning Ad Type : Direct Ad\");\nconsole.log(\"Winning Response :\" + res);\n"
         "</script>";
}

}  // namespace

std::string Referer(const ToviraOutput& ctx) { return ctx.R ? ctx.R->HeaderOr("Referer") : std::string(); }

BannerSettings BannerSettings::From(const configuration::Settings& settings) {
  return BannerSettings{settings.webpath_protocol, settings.webpath_delivery, settings.webpath_images,
                        settings.webpath_image, settings.script_viewability};
}

std::string TrackerBuckets::Group(TrackerEvent event) const {
  return At(event, TrackerKind::kImg) + At(event, TrackerKind::kJs) + At(event, TrackerKind::kIframe);
}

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

TrackingUrls BuildTrackingUrls(const AdSourceDetails& winner, const ToviraOutput& ctx,
                               std::string_view landing, const BannerSettings& settings) {
  const std::string base = settings.protocol + settings.delivery;
  const std::string referer = Referer(ctx);
  const auto& unit = ctx.Adunit_details;
  const auto& tag = ctx.Tag_Generation;
  TrackingUrls urls;
  urls.click_through = WithQuery(base, {{"/Click?requestid=", winner.Request_id},
                                        {"&adsourceid=", winner.Adsourceid},
                                        {"&adunitid=", unit.Adunit_id},
                                        {"&Providerid=", ctx.Provider_id},
                                        {"&Publisherid=", unit.Publisher},
                                        {"&url=", landing},
                                        {"&tagid=", tag.Tag_id},
                                        {"&tagtempid=", tag.Template_id},
                                        {"&pro_src_id=", winner.Provider_Src_id}});
  urls.click_beacon = WithQuery(base, {{"/Click?requestid=", winner.Request_id},
                                       {"&adsourceid=", winner.Adsourceid},
                                       {"&adunitid=", unit.Adunit_id},
                                       {"&Providerid=", ctx.Provider_id},
                                       {"&Publisherid=", unit.Publisher},
                                       {"&url=", ""},
                                       {"&tagid=", tag.Tag_id},
                                       {"&tagtempid=", tag.Template_id},
                                       {"&pro_src_id=", winner.Provider_Src_id},
                                       {"&loc=", referer}});
  urls.impression = WithQuery(base, {{"/Impression?req_id=", winner.Request_id},
                                     {"&adsource_id=", winner.Adsourceid},
                                     {"&adunit_id=", unit.Adunit_id},
                                     {"&provider_id=", ctx.Provider_id},
                                     {"&publisher_id=", unit.Publisher},
                                     {"&tagid=", tag.Tag_id},
                                     {"&tagtempid=", tag.Template_id},
                                     {"&pro_src_id=", winner.Provider_Src_id},
                                     {"&won_price=", winner.Bidprice},
                                     {"&res_cur=", ctx.Bidding_currency},
                                     {"&owned_by=", winner.Owned_by}});
  urls.viewable = WithQuery(base, {{"/Viewable_Imp?req_id=", winner.Request_id},
                                   {"&adsource_id=", winner.Adsourceid},
                                   {"&adunit_id=", unit.Adunit_id},
                                   {"&provider_id=", ctx.Provider_id},
                                   {"&publisher_id=", unit.Publisher},
                                   {"&tag_id=", tag.Tag_id},
                                   {"&tagtemp_id=", tag.Template_id},
                                   {"&pro_src_id=", winner.Provider_Src_id},
                                   {"&loc=", referer}});
  return urls;
}

RtbTrackingUrls BuildRtbTrackingUrls(const adrtb::RTBResponse& final, const adrtb::Bid& bid,
                                     const ToviraOutput& ctx, const BannerSettings& settings) {
  const adrtb::TrackingData& id = final.Ads.Response.Tracking;
  const std::string base = settings.protocol + settings.delivery;
  const std::string referer = Referer(ctx);
  const auto& unit = ctx.Adunit_details;
  const auto& tag = ctx.Tag_Generation;
  RtbTrackingUrls urls;
  urls.viewable = WithQuery(base, {{"/Viewable_Imp?req_id=", id.Request_Id},
                                   {"&adsource_id=", id.Adsource_Id},
                                   {"&adunit_id=", unit.Adunit_id},
                                   {"&provider_id=", id.Provider_Id},
                                   {"&publisher_id=", unit.Publisher},
                                   {"&tag_id=", tag.Tag_id},
                                   {"&tagtemp_id=", tag.Template_id},
                                   {"&pro_src_id=", id.ProviderSrc_Id},
                                   {"&loc=", referer}});
  urls.impression = WithQuery(base, {{"/Impression?req_id=", id.Request_Id},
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
                                     {"&owned_by=", id.Owned_by}});
  urls.click = WithQuery(base, {{"/Click?requestid=", id.Request_Id},
                                {"&adsourceid=", id.Adsource_Id},
                                {"&adunitid=", unit.Adunit_id},
                                {"&Providerid=", id.Provider_Id},
                                {"&Publisherid=", unit.Publisher},
                                {"&tagid=", tag.Tag_id},
                                {"&tagtempid=", tag.Template_id},
                                {"&pro_src_id=", id.ProviderSrc_Id},
                                {"&loc=", referer}});
  urls.event = WithQuery(base, {{"/Event_Track?req_id=", id.Request_Id},
                                {"&adsource_id=", id.Adsource_Id},
                                {"&adunitid=", unit.Adunit_id},
                                {"&provider_id=", id.Provider_Id},
                                {"&publisher_id=", unit.Publisher},
                                {"&tagid=", tag.Tag_id},
                                {"&tagtempid=", tag.Template_id},
                                {"&pro_src_id=", id.ProviderSrc_Id}});
  return urls;
}

std::string ElementToken(ToviraOutput& ctx, common::RandomSource& random) {
  if (common::IsSuffixText(ctx.Autorefreshrand)) return ctx.Autorefreshrand;
  ctx.Autorefreshrand = common::RandToken(5, random);
  return ctx.Autorefreshrand;
}

std::string InjectionRoutine(std::string_view name, std::string_view token, std::string_view container,
                             std::string_view content) {
  const std::string suffix = std::string(name) + std::string(token);
  const std::string main = "mainDIV" + suffix;
  const std::string child = "childDiv" + suffix;
  const std::string holder = "mainscript" + suffix;
  const std::string tags = "scriptTags" + suffix;
  const std::string text = "scriptContent" + suffix;
  const std::string element = "scriptElement" + suffix;
  const std::string index = "index" + suffix;
  std::string s;
  s += "var " + main + " = document.getElementById('" + common::JsEscape(container) + "');\n";
  s += "if (" + main + ") {\n";
  s += "var " + child + " = document.createElement('div');\n";
  s += child + ".innerHTML = \"" + common::JsEscape(content) + "\";\n";
  s += main + ".appendChild(" + child + ");\n";
  s += "var " + holder + " = " + main + ";\n";
  s += "var " + tags + " = " + holder + ".getElementsByTagName('script');\n";
  s += "for (var " + index + " = 0; " + index + " < " + tags + ".length; " + index + "++) {\n";
  s += "var " + text + " = " + tags + "[" + index + "].text;\n";
  // A broken tracker must not stop the other trackers or our own beacon.
  s += "try { eval(" + text + "); } catch (trackerError) {}\n";
  s += "if (" + tags + "[" + index + "].src) {\n";
  s += "var " + element + " = document.createElement('script');\n";
  s += element + ".src = " + tags + "[" + index + "].src;\n";
  s += "document.head.appendChild(" + element + ");\n";
  s += "}\n}\n}";
  return s;
}

bool IsBannerAdtype(std::string_view adtype) {
  return adtype == "B_IMG" || adtype == "B_HTML" || adtype == "B_TAG" || adtype == "B_LINK";
}

void RenderBanner(const AdSourceDetails& winner, const TrackerBuckets& trackers,
                  const BannerSettings& settings, ToviraOutput& ctx, common::RandomSource& random) {
  if (!IsBannerAdtype(winner.Adtype)) return;
  ctx.DeliveryAdType = "Direct";

  ClickThrough click;
  Platform platform;
  if (auto error = common::DecodeJson(winner.Src_Obj, click); !error.empty()) common::Warn(error);
  if (auto error = common::DecodeJson(winner.Src_Obj, platform); !error.empty()) common::Warn(error);
  const std::string& landing = click.ClickThrough;

  const TrackingUrls urls = BuildTrackingUrls(winner, ctx, landing, settings);
  ctx.Viewable_Imp = urls.viewable;
  ctx.ImpUrl = urls.impression;

  const Pieces pieces = BuildPieces(winner, trackers, urls, settings, ctx, ElementToken(ctx, random));
  ctx.ClickUrl = urls.click_through;

  if (winner.Adtype == "B_IMG") {
    ctx.Html = ImageFragment(pieces, winner, settings);
  } else if (winner.Adtype == "B_HTML") {
    ctx.Html = Html5Fragment(pieces, winner, settings, landing, urls);
  } else if (winner.Adtype == "B_TAG") {
    ctx.Html = TagFragment(pieces, winner);
    ctx.FinalAdsourceType = "ThirdPartyTag";
  } else {
    ctx.Html = LinkFragment(pieces, platform);
  }

  if (ctx.Adunit_type == "Adapter") {
    ctx.AdapterHTML = common::ReplaceAll(ctx.Html, "\"", "\\\"");
    ctx.AdapterFinalAdsource = winner;
    ctx.AdapterPrice = winner.Bidprice;
  }
  if (ctx.MultiadWinAdType == 2 && ctx.MultiAdFormat && ctx.Adunit_type != "Adapter") {
    ctx.Html += MultiFormatConsoleScript(ctx);
  }
  ctx.Internal_ad = true;
}

void RenderRtbBanner(const adrtb::RTBResponse& final, const TrackerBuckets& trackers,
                     const BannerSettings& settings, ToviraOutput& ctx, common::RandomSource& random) {
  const adrtb::Bid* bid = adrtb::FirstBid(final);
  if (!bid) return;
  const adrtb::TrackingData& id = final.Ads.Response.Tracking;
  ctx.DeliveryAdType = "RTB";
  const std::string t = ElementToken(ctx, random);

  std::string viewable_div;
  if (!trackers.Empty(TrackerEvent::kViewable)) {
    viewable_div = "<div id='viewble_" + t + "'></div>";
    ctx.Viewable_Html = InjectionRoutine("view", t, "viewble_" + t, trackers.Group(TrackerEvent::kViewable));
  }

  const RtbTrackingUrls urls = BuildRtbTrackingUrls(final, *bid, ctx, settings);
  ctx.Viewable_Imp = urls.viewable;
  std::string wrapper_open;
  std::string wrapper_close;
  Wrap(ctx, t, wrapper_open, wrapper_close);
  const std::string viewability = ViewabilityScript(ctx, id.Request_Id, ctx.Viewable_Imp, settings, t);
  const std::string& impression = urls.impression;
  const std::string& click = urls.click;

  std::string click_injection;
  std::string track_div;
  if (!trackers.Empty(TrackerEvent::kClick)) {
    click_injection = InjectionRoutine("click", t, "track_" + t, trackers.Group(TrackerEvent::kClick));
    track_div = "<div id='track_" + t + "'></div>";
    // Left as it is for adapter units too: AdapterHTML turns every double
    // quote into a single one, which the injection's escaped literals
    // survive, while template literals would turn the trackers' own
    // attribute quotes into backticks and stop every click tracker.
  }
  const std::string check_script =
      ScriptElement("function check_" + t + "() {\n" + click_injection + "\nvar ClickD = '" +
                    common::JsEscape(click) + "';\n" + SendGet("ClickD") + "\n}\nvar ImpressionBanner = '" +
                    common::JsEscape(impression) + "';\n" + SendGet("ImpressionBanner"));
  const std::string box_hook =
      ScriptElement("var adBox" + t + " = document.getElementById('ad_" + t + "');\nif (adBox" + t +
                    ") adBox" + t + ".onclick = function () { check_" + t + "(); };");

  // The creative is the bidder's own markup by design: written as sent.
  ctx.Html += wrapper_open + "<div id='ad_" + t + "'  style='width:" + std::to_string(bid->W) +
              "px;height:" + std::to_string(bid->H) + "px;'>" + bid->Adm + "</div>" +
              "<img width=0 height=0 src='" + common::HtmlEscape(bid->Burl) + "'>" + track_div +
              viewable_div + trackers.Group(TrackerEvent::kImpression) + wrapper_close + box_hook +
              viewability + check_script;

  const bool adapter = ctx.Adunit_type == "Adapter";
  if (ctx.MultiadWinAdType == 1 && ctx.MultiAdFormat && !adapter) {
    const std::int64_t type = ctx.MultiAdFinalRTB.Ads.Adtype;
    if (type == 1 || type == 2) {
      auto encoded = common::EncodeJson(ctx.MultiAdFinalRTB);
      if (!encoded.error.empty()) common::Warn(encoded.error);
      ctx.Html +=
          "<script>\nvar res = '" + common::JsEscape(encoded.text) +
          "';\nconsole.log(\"Winning Ad Type : " + std::string(type == 1 ? "RTB Banner Ad" : "RTB Video Ad") +
          "\");\nconsole.log(\"Winning Response :\" + res);\n</script>";
    }
  }
  if (adapter) {
    ctx.AdapterHTML = common::ReplaceAll(ctx.Html, "\"", "'");
    char price[64];
    std::snprintf(price, sizeof price, "%.6f", bid->Price);
    ctx.AdapterPrice = price;
    ctx.AdapterAdtype = "RTB_BANNER";
    ctx.AdapterFinalAdsource.Adsourceid = id.Adsource_Id;
  }
  ctx.External_ad = true;
}

}  // namespace addelivery::ad
