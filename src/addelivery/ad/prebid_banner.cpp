#include "addelivery/ad/prebid_banner.h"

#include <utility>

#include "addelivery/ad/passback_snippet.h"
#include "common/console.h"
#include "common/html.h"
#include "common/js_escape.h"
#include "common/json_binding.h"
#include "common/text.h"
#include "common/url.h"
#include "configuration/settings.h"

namespace addelivery::ad {
namespace {

using common::JsonValue;
using structure::ToviraOutput;

// The fragment is loaded into a page that already runs (a next level or a
// multi-format answer): its trackers are only placed, not run.
bool LoadedIntoRunningPage(const ToviraOutput& ctx) {
  return ctx.MultiadPrebidCal == "yes" || ctx.Adunit_type == "PrebidPriority";
}

std::string Quoted(std::string_view text) { return "\"" + common::JsEscape(text) + "\""; }

std::string JsonText(const JsonValue& value) {
  auto encoded = common::EncodeJson(value);
  if (!encoded.error.empty()) common::Warn(encoded.error);
  return encoded.text.empty() ? "null" : encoded.text;
}

// The script (no script tags) that places one event's trackers.
std::string TrackerScript(const ToviraOutput& ctx, const TrackerBuckets& trackers, TrackerEvent event,
                          std::string_view name, std::string_view token, std::string_view container) {
  if (trackers.Empty(event)) return {};
  const std::string content = trackers.Group(event);
  if (LoadedIntoRunningPage(ctx)) {
    return "var trackerBox = document.getElementById(" + Quoted(container) +
           "); if (trackerBox) trackerBox.innerHTML = " + Quoted(content) + ";";
  }
  return InjectionRoutine(name, token, container, content);
}

std::string Container(std::string_view prefix, const std::string& t, const TrackerBuckets& trackers,
                      TrackerEvent event) {
  if (trackers.Empty(event)) return {};
  return "<div id='" + std::string(prefix) + t + "'></div>";
}

std::string ScriptTag(std::string_view src, std::string_view extra = {}) {
  return "<script" + std::string(extra) + " src='" + common::HtmlEscape(src) + "'></script>";
}

// The page side. {{T}} and {{R}} are tokens of hexadecimal digits; every
// other value arrives in the configuration object `cfg` as JSON. The async
// tag joins the lines of its markup: no line comments, every statement ends
// in ";" or "}".
constexpr std::string_view kPageScript = R"JS(
var passsbacktest = decodeURIComponent(cfg{{T}}.passback).replace(/\n/g, '');
function GetApiCalling(url) {
  if (!url) return;
  try { fetch(url, { mode: 'no-cors', credentials: 'include', keepalive: true }).catch(function () {}); } catch (e) {}
}
var Bids = cfg{{T}}.bids;
var Bidders_Info = Bids[0];
var Res_status = '&res_count=0';
if (cfg{{T}}.priorityVariant) {
  Request_bids = {};
  Bidder_Response = {};
} else {
  window.pbjs = window.pbjs || {};
  pbjs.que = pbjs.que || [];
  var Request_bids = {};
  var Bidder_Response = {};
}
var count = 0;
var PREBID_TIMEOUT = 8000;
var Multi_Ad = Bidders_Info['MarketPlace'];
var WonBid;
var highestCPM{{T}} = 0;
var sizes = [[cfg{{T}}.width, cfg{{T}}.height]];
pbjs.adserverRequestSent = false;
(function () {
  var cfg = cfg{{T}};
  var passback = passsbacktest;
  var code = 'Prebid_{{T}}';
  var info = Bidders_Info;
  var entries = info['Bidder_Details'] || [];
  var first = entries[0] || {};
  var multiAd = Multi_Ad;
  var requests = Request_bids;
  function store(op, key, value) {
    try { return op === 'get' ? localStorage.getItem(key) : op === 'set' ? localStorage.setItem(key, value) : localStorage.removeItem(key); } catch (e) { return null; }
  }
  function element(id) { return document.getElementById(id); }
  /* A bid without a positive, finite price is no bid. */
  function priced(bid) { var price = Number(bid && bid.cpm); return isFinite(price) && price > 0; }
  function inject(box, html) {
    if (!box) return;
    var div = document.createElement('div');
    div.innerHTML = html;
    box.appendChild(div);
    var scripts = Array.prototype.slice.call(div.getElementsByTagName('script'));
    var i = 0;
    (function next() {
      if (i >= scripts.length) return;
      var old = scripts[i++];
      var s = document.createElement('script');
      if (old.src) {
        s.src = old.src;
        s.onload = s.onerror = next;
        old.parentNode.replaceChild(s, old);
      } else {
        s.text = old.text;
        old.parentNode.replaceChild(s, old);
        next();
      }
    })();
  }
  function removeFrame() { var f = element(code); if (f && f.parentNode) f.parentNode.removeChild(f); }
  function fetchText(url) {
    return fetch(url, { credentials: 'include' }).then(function (r) { if (!r.ok) throw new Error('status ' + r.status); return r.text(); });
  }
  var adUnit = {
    code: code,
    mediaTypes: { banner: { sizes: sizes } },
    floors: { currency: cfg.currency, skipRate: 5, schema: { fields: ['mediaType'] }, values: { 'banner': Number(first.floorprice) || 0 } },
    bids: entries
  };
  if (cfg.video) {
    adUnit.mediaTypes.video = { context: 'outstream', playerSize: [cfg.width, cfg.height],
      mimes: ['video/mp4', 'video/x-ms-wmv', 'video/webm', 'application/javascript'],
      protocols: [1, 2, 3, 4, 5, 6, 7, 8], playbackmethod: [2], api: [2], skip: 0, placement: 2, linearity: 1,
      minduration: 5, maxduration: 60,
      renderer: { url: cfg.playerPath + '/tovira-player.js', render: function (bid) { callToviraRenderer(bid.ad || bid.vastXml || bid.vastUrl); } } };
  }
  var adUnits = [adUnit];

  window.callToviraRenderer = function (ad) {
    var head = document.head || document.body;
    var css = document.createElement('link');
    css.rel = 'stylesheet'; css.href = cfg.playerPath + '/tovira-player.css'; head.appendChild(css);
    [cfg.playerPath + '/tovira-player.js', cfg.jquery].forEach(function (src) {
      var s = document.createElement('script'); s.src = src; head.appendChild(s);
    });
    var box = document.createElement('div');
    box.className = 'rm_videowrapper_{{R}}'; box.id = 'rm_videowrapper_{{R}}';
    var slot = element('test-ad{{T}}'); if (slot) slot.appendChild(box);
    if (/<vast/i.test(ad)) ad = URL.createObjectURL(new Blob([ad], { type: 'text/xml' }));
    window.adsParams_{{R}} = {
      playerId: 'rm_videowrapper_{{R}}', sources: [{ src: cfg.placeholder, type: 'video/mp4' }], threshold: 20,
      context: 'outstream', nonViewableBehavior: false,
      sideStream: { enabled: false, returnToPage: true, position: 'bottom-right', width: 300, height: 169, offsetX: 10, offsetY: 10 },
      width: 300, height: 250,
      Ui: { closeButton: false, replayButton: false, bigPlayButton: false, fullscreenButton: false },
      playbackMethod: 'autoplay_muted', inIframe: false, isIbh: false,
      ads: { adTagUrl: ad, showSkipButton: false, skipButtonLocation: 'bottom-right', skipOffSet: 5,
        skipText: 'Skip %%TIME%% ..', skipButtonText: 'Skip Ad', viewableEventTime: 5, defaultEventUrl: EventURl,
        eventUrls: { click: [AdClick_URL], viewable: [AdViewableEvent_URL], impression: [] } }
    };
    setTimeout(function () { if (window.toVira) toVira.load(window.adsParams_{{R}}); }, 2500);
  };

  var AdClick_URL, AdViewImpression_URL, EventURl, AdViewableEvent_URL;
  function clicked() {
    {{CLICK}}
    GetApiCalling(AdClick_URL);
  }
  function win(bid) {
    var w = WonBid;
    AdClick_URL = w.AdClick_URL; AdViewImpression_URL = w.AdViewImpression_URL;
    EventURl = w.AdTrack; AdViewableEvent_URL = w.AdViewableEvent_URL;
    store('remove', 'bid_AuctionId_' + w.bidId);
    store('remove', 'bid_adid_' + w.bidId);
    GetApiCalling(w.Adwon_URL);
    GetApiCalling(w.AdImpression_URL + '&won_price=' + encodeURIComponent(bid.cpm));
    if (bid.mediaType === 'banner') {
      {{IMPRESSION}}
      var frame = element(code);
      var targeting = pbjs.getAdserverTargetingForAdUnitCode(code) || {};
      var adId = targeting['hb_adid'] || bid.adId;
      if (frame) pbjs.renderAd(frame.contentWindow.document, adId);
      store('set', 'reqIDAuto{{T}}', w['Request_Id']);
      var seen = 0;
      if (window.OpenAdViewability && element('test-ad{{T}}')) {
        var oav = new OpenAdViewability();
        oav.checkViewability(element('test-ad{{T}}'), function (check) {
          if (check.percentViewable >= 75 && seen === 0 && store('get', 'reqIDAuto{{T}}') === w['Request_Id']) {
            seen++;
            {{VIEWABLE}}
            GetApiCalling(AdViewImpression_URL);
            store('remove', 'reqIDAuto{{T}}');
          }
        });
      }
      window.addEventListener('blur', function () {
        if (document.activeElement === element(code)) { clicked(); setTimeout(function () { window.focus(); }, 0); }
      });
      if (cfg.autoRefresh) {
        if (frame) frame.contentWindow.document.body.addEventListener('click', clicked);
      } else if (element('test-ad{{T}}')) {
        element('test-ad{{T}}').addEventListener('click', clicked);
      }
    } else {
      removeFrame();
      var ad = bid.ad || bid.vastXml || bid.vastUrl;
      if (ad) callToviraRenderer(ad); else console.log('Invalid ad');
    }
  }
  function bidsBack() {
    var winners = (pbjs.getHighestCpmBids(code) || []).filter(priced);
    window['highestCpmBids{{R}}'] = winners;
    var best = winners[0];
    var cpm = 0;
    if (best && requests[best.requestId]) {
      WonBid = requests[best.requestId];
      cpm = Number(WonBid.floorprice) > best.cpm ? 0 : best.cpm;
    }
    highestCPM{{T}} = cpm;
    if (cpm === 0 && multiAd === 'no') {
      if (Number(first.priority_next) !== 0) {
        var next = cfg.commonPath + 'AdAsync?tagid=' + encodeURIComponent(first.tagid) +
          '&priority=' + encodeURIComponent(first.priority) + '&priority_next=' + encodeURIComponent(first.priority_next) +
          '&rand={{T}}&trackingloc=' + encodeURIComponent(cfg.commonPath) + '&adtype=PrebidPriority' +
          '&requestId=' + encodeURIComponent(cfg.requestId) + '&Is_MultiAd=yes';
        fetchText(next).then(function (html) { removeFrame(); inject(element('viewImp_{{T}}') || element('test-ad{{T}}'), html); })
          .catch(function (error) { console.log('Fetch error:', error); });
      } else {
        var slot = element('test-ad{{T}}');
        if (slot) { slot.innerHTML = ''; inject(slot, passback); }
      }
    } else if (multiAd === 'yes') {
      var decide = cfg.commonPath + 'AdAsync?tagid=' + encodeURIComponent(first.tagid) +
        '&MultiAdformatPriority=' + encodeURIComponent(first.priority) + '&highestBidCpm=' + encodeURIComponent(cpm) +
        '&Is_MultiAd=' + encodeURIComponent(multiAd) + '&tagidRand=' + code + '&loc=' + encodeURIComponent(cfg.loc) +
        '&rand={{T}}&requestId=' + encodeURIComponent(cfg.requestId) + '&Is_MultiAd=yes';
      fetchText(decide).then(function (answer) {
        if (answer === 'invalid syntax') answer = passback;
        if (cpm !== 0) {
          if (answer === 'Prebidwon') { win(best); return; }
          removeFrame(); inject(element('test-ad{{T}}'), answer);
        } else {
          removeFrame(); inject(element('viewImp_{{T}}') || element('test-ad{{T}}'), answer);
        }
      }).catch(function (error) { console.log('Fetch error:', error); });
    } else {
      win(best);
    }
  }

  pbjs.que.push(function () {
    if (cfg.removeUnit) pbjs.removeAdUnit(code);
    pbjs.addAdUnits(adUnits);
    pbjs.onEvent('bidRequested', function (request) {
      var bids = (request && request.bids) || [];
      if (!bids.length) return;
      var key = 'bid_AuctionId_' + bids[0].bidId;
      if (store('get', key) === request.auctionId) return;
      store('set', key, request.auctionId);
      bids.forEach(function (bid) {
        requests[bid.bidId] = bid;
        if (bid.adUnitCode === code) GetApiCalling(bid.Request_URL);
      });
    });
    pbjs.onEvent('bidResponse', function (bid) {
      var request = requests[bid.requestId];
      if (!priced(bid) || !request || bid.adUnitCode !== code || request.auctionId !== bid.auctionId) return;
      var auctionKey = 'bid_AuctionId_' + bid.requestId;
      if (store('get', auctionKey) === 'Bidder_done') return;
      if (store('get', 'bid_adid_' + bid.requestId) === bid.adId) { store('set', auctionKey, 'Bidder_done'); return; }
      store('set', 'bid_adid_' + bid.requestId, bid.adId);
      Res_status = '&res_count=1';
      GetApiCalling(request.Response_URL + '&res_count=1');
    });
    pbjs.setConfig({
      debug: /[?&]tovira_debug=1(&|$)/.test(window.location.search),
      useBidCache: false,
      currency: { adServerCurrency: cfg.currency, granularityMultiplier: 1, rates: cfg.rates },
      schain: { validation: 'strict', config: { ver: '1.0', complete: 1, nodes: [{ asi: cfg.sellerDomain, sid: cfg.sellerId, hp: 1 }] } }
    });
    pbjs.requestBids({ timeout: PREBID_TIMEOUT, adUnitCodes: [code], bidsBackHandler: bidsBack });
  });
})();
)JS";

std::string FillTemplate(std::string_view page, const std::string& t, const std::string& r,
                         const std::string& click, const std::string& impression,
                         const std::string& viewable) {
  std::string out = common::ReplaceAll(page, "{{CLICK}}", click);
  out = common::ReplaceAll(out, "{{IMPRESSION}}", impression);
  out = common::ReplaceAll(out, "{{VIEWABLE}}", viewable);
  out = common::ReplaceAll(out, "{{T}}", t);
  return common::ReplaceAll(out, "{{R}}", r);
}

struct Variant {
  int iframe_width = 444;
  bool adrend = true;        // the "adrend" marker and the auto-refresh box
  bool remove_unit = false;  // the ad unit code is removed before it is added again
};

Variant ChooseVariant(const ToviraOutput& ctx) {
  if (ctx.Autorefresh == "yes") return {500, false, true};
  if (ctx.Adunit_type == "PrebidPriority") return {300, true, true};
  return {444, true, false};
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

std::string PrebidPassback(ToviraOutput& ctx, std::string_view token) {
  const std::string t(token);
  std::string snippet;
  const std::string& settings = ctx.Temp_Generation.Settings;
  const std::string& type = ctx.Temp_Generation.Template_type;
  if (type == "1") {
    structure::Tagsettings banner;
    if (std::string error = common::DecodeJson(settings, banner); !error.empty()) common::Warn(error);
    snippet = BannerPassbackSnippet(banner.Passback, ctx.Banner_Template);
  } else if (type == "2" || type == "3") {
    structure::Outstream_Template video;
    if (std::string error = common::DecodeJson(settings, video); !error.empty()) common::Warn(error);
    ctx.Viewable_Tagid = "test-ad" + t;
    const auto& passback = video.TempPassback;
    snippet = VideoPassbackSnippet(passback.LinkOrTag, passback.URL, passback.DestinationUrl);
  }
  return common::PathEscape("<div id='test-ad" + t + "'>" + snippet + "</div>");
}

JsonValue PrebidRates(const multiCurrency::CurrencyTable& rates) {
  JsonValue out;
  out["USD"]["USD"] = 1;
  if (rates.rate > 0) {
    out["USD"]["KRW"] = rates.rate;
    out["KRW"]["KRW"] = 1;
    out["KRW"]["USD"] = 1 / rates.rate;
  }
  return out;
}

JsonValue PrebidBidders(ToviraOutput& ctx, const std::vector<structure::AdSourceDetails>& sources,
                        std::string_view token, const multiCurrency::CurrencyTable& rates,
                        const adrtb::PrebidTrackingSettings& tracking) {
  JsonValue::Array entries;
  for (const structure::AdSourceDetails& source : sources) {
    // Each entry starts empty: one bidder's parameters never leak into the
    // next bidder's entry.
    JsonValue entry;
    const std::string error = common::DecodeJson(source.Src_Obj, entry);
    if (!error.empty() || !entry.IsObject()) {
      common::Warn("Prebid source " + source.Adsourceid + " left out: its src_obj is not a JSON object");
      continue;
    }
    adrtb::PrebidTracking(entry.AsObject(), ctx, token, source, rates, tracking);
    entries.push_back(std::move(entry));
  }
  JsonValue bidders;
  if (ctx.Adunit_type != "PrebidPriority") bidders["Addelivery_Tag"] = "no";
  bidders["MarketPlace"] = ctx.MultiAdFormat ? "yes" : "no";
  if (ctx.MultiAdFormat) bidders["MultiAdformatPriority"] = ctx.MultiAdformatPriority;
  bidders["Bidder_Details"] = std::move(entries);
  return bidders;
}

void BuildPrebidBannerAd(ToviraOutput& ctx, const std::vector<structure::AdSourceDetails>& sources,
                         PrebidFormats formats, const TrackerBuckets& trackers,
                         const multiCurrency::CurrencyTable& rates, const PrebidPageSettings& settings,
                         common::RandomSource& random) {
  ctx.DeliveryAdType = "Prebid";
  const std::string r = common::RandToken(5, random);
  const std::string t = ElementToken(ctx, random);

  const std::string impression_script =
      TrackerScript(ctx, trackers, TrackerEvent::kImpression, "Imp", t, "track_" + t);
  const std::string click_script = TrackerScript(ctx, trackers, TrackerEvent::kClick, "click", t, "clk_" + t);
  const std::string viewable_script =
      TrackerScript(ctx, trackers, TrackerEvent::kViewable, "view", t, "viewble_" + t);
  if (!viewable_script.empty()) ctx.Viewable_Html = viewable_script;

  const JsonValue bidders = PrebidBidders(ctx, sources, t, rates, settings.tracking);
  const std::string passback = PrebidPassback(ctx, t);

  if (ctx.Is_Prebidwon == "Yes") {
    ctx.External_ad = true;
    ctx.Html = "Prebidwon";
    return;
  }
  if (ctx.Adunit_type != "async" && ctx.Adunit_type != "PrebidPriority") return;
  ctx.External_ad = true;
  if (ctx.NextPriority && ctx.Adunit_type != "PrebidPriority") {
    ctx.Html = JsonText(bidders);
    return;
  }

  const Variant variant = ChooseVariant(ctx);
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

  const bool video = formats == PrebidFormats::kBannerAndVideo;
  html += ScriptTag(settings.library_path + "/Tovira.js", " async");
  if (video) {
    html += ScriptTag(settings.player_path + "/tovira-player.js");
    html += "<link rel='stylesheet' href='" +
            common::HtmlEscape(settings.player_path + "/tovira-player.css") + "'>";
    html += ScriptTag(settings.jquery);
  }
  html += ScriptTag(settings.library_path + "/viewability.js");

  JsonValue cfg;
  cfg["passback"] = passback;
  cfg["bids"] = JsonValue::Array{bidders};
  cfg["priorityVariant"] = ctx.Adunit_type == "PrebidPriority";
  cfg["removeUnit"] = variant.remove_unit;
  cfg["autoRefresh"] = ctx.Autorefresh == "yes";
  cfg["video"] = video;
  cfg["width"] = ctx.Adunit_details.Width;
  cfg["height"] = ctx.Adunit_details.Height;
  cfg["currency"] = ctx.Bidding_currency;
  cfg["rates"] = PrebidRates(rates);
  cfg["sellerDomain"] = ctx.PublisherDetails.Publisher_Seller.Domain;
  cfg["sellerId"] = ctx.PublisherDetails.Publisher_Seller.Seller_id;
  cfg["commonPath"] = settings.common_path;
  cfg["playerPath"] = settings.player_path;
  cfg["jquery"] = settings.jquery;
  cfg["placeholder"] = settings.video_placeholder;
  cfg["loc"] = ctx.CORSDomain;
  cfg["requestId"] = ctx.Request_Id;

  html += "<script>\nvar cfg" + t + " = " + JsonText(cfg) + ";";
  html += FillTemplate(kPageScript, t, r, click_script, impression_script, viewable_script);
  html += "</script>";
  ctx.Html = std::move(html);
}

boost::asio::awaitable<void> GetPrebidBannerAd(structure::ToviraOutputPtr ctx,
                                               std::vector<structure::AdSourceDetails> sources,
                                               PrebidFormats formats, fetching::Client& client) {
  structure::Adsource_Tracker adsource_trackers;
  structure::Adunit_Tracker adunit_trackers;
  fetching::FetchBatch batch;
  if (!ctx->Adsource_details.empty())
    batch.AdsourceTracker(ctx->Adsource_details.front().Adsourceid, adsource_trackers);
  batch.AdunitTracker(ctx->Adunit_details.Adunit_id, adunit_trackers);
  co_await batch.Run(client);
  const multiCurrency::CurrencyTable rates = co_await multiCurrency::ReadCurrency(client);
  const TrackerBuckets trackers = GatherTrackers(adsource_trackers.Data, adunit_trackers.Data);
  BuildPrebidBannerAd(*ctx, sources, formats, trackers, rates,
                      PrebidPageSettings::From(configuration::Current()));
}

}  // namespace addelivery::ad
