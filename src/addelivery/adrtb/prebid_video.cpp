#include "addelivery/adrtb/prebid_video.h"

#include <utility>

#include "addelivery/fetching/fetching.h"
#include "addelivery/structure/inline_content.h"
#include "common/console.h"
#include "common/html.h"
#include "common/js_escape.h"
#include "common/json_binding.h"
#include "common/text.h"
#include "common/url.h"
#include "configuration/settings.h"

namespace addelivery::adrtb {

namespace asio = boost::asio;

namespace {

std::string& TokenStore() {
  static std::string token;
  return token;
}

std::string Quoted(std::string_view text) { return "'" + common::JsEscape(text) + "'"; }

// Script-safe JSON: the encoder escapes "<", ">", "&", U+2028 and U+2029,
// so the text can stand as a script expression inside a script element.
template <class T>
std::string ScriptJson(const T& value) {
  common::JsonText json = common::EncodeJson(value);
  if (!json.error.empty()) common::Warn(json.error);
  return json.text.empty() ? "null" : json.text;
}

// The JSON list of bid entries, checked to be one JSON value and written
// back by the encoder, so that no bidder setting can end the script.
std::string BidsExpression(std::string_view bids_json) {
  common::JsonValue bids;
  if (std::string error = common::DecodeJson(bids_json, bids); !error.empty()) {
    common::Warn(error);
    return "[]";
  }
  return ScriptJson(bids);
}

// Fills "@NAME@" placeholders; every value is already an escaped script
// expression or a plain token.
std::string Fill(std::string text, const std::vector<std::pair<std::string_view, std::string>>& values) {
  for (const auto& [name, value] : values) text = common::ReplaceAll(std::move(text), name, value);
  return text;
}

// Page functions shared by the first ad and its refreshes: player options
// from the template settings (the player rules of the direct video player),
// the tracker entries merged into the options, script-running insertion,
// the bidding events and one auction.
constexpr std::string_view kShared = R"JS(
function tvOptions@T@(s, retry) {
  s = s || {}; var m = s.playerMode || {}; var auto = !!s.autoPlay; var pm = m.playerMode; var ft = m.floatType;
  var method = m.playOnview ? 'autoplay' : (auto ? 'autoplay_muted' : 'mouseover');
  if (pm === '2' || pm === '3') {
    if (ft === 'impression' && auto) { method = 'autoplay'; }
    else if ((ft === 'bottom' || pm === '3') && auto) { method = 'autoplay_muted'; }
    else if ((ft === 'impression' || pm === '3') && !auto) { method = 'mouseover'; }
    else if (ft === 'bottom' && !auto) { method = 'mouseover2'; }
  }
  var logo = s.LogoVideo || {}; var skip = s.skip || {}; var ui = s.playerInterface || {};
  var mv = s.mobileView || {}; var rz = s.reminderZindex || {}; var pb = s.Passback || {};
  var passback = passsbacktest;
  if (retry) { try { passback = decodeURIComponent(pb.url || ''); } catch (e) { passback = pb.url || ''; } }
  return {playerId: 'Prebid_@T@', useReminderZindex: !!rz.reminderZindex, reminderIdClass: rz.zindexId || '',
    reminderZindex: rz.zindexValue || '', sources: [{src: @VIDEO@, type: 'video/mp4'}],
    logo: {image: logo.logoLink || '', url: logo.logoClickthrough || '', position: 'top-left', enabled: !!logo.LogoVideo,
      width: String(logo.logoWidth || 0), height: String(logo.logoHeight || 0), offsetH: 0, offsetV: 0, opacity: 1},
    threshold: m.inView || m.playModeView || 0, context: retry ? 'outstream' : @CONTEXT@, nonViewableBehavior: retry,
    sideStream: {enabled: pm === '2' || pm === '3', returnToPage: pm === '2', position: 'bottom-' + (m.location || 'left'),
      width: m.sideviewWidth || (m.remainderWidth ? String(m.remainderWidth) : ''),
      height: m.sideviewHeight || (m.remainderHeight ? String(m.remainderHeight) : ''),
      offsetL: String(m.leftMargin || 0), offsetR: String(m.rightMargin || 0), offsetB: String(m.bottomMargin || 0)},
    width: retry ? String(s.maxWidth) : s.maxWidth, height: retry ? String(s.minHeight) : s.minHeight,
    Ui: {enabled: true, closeButton: !!ui.closeButton, replayButton: retry ? false : (!!ui.replayButton && @INSTREAM_TAG@),
      playBigButton: false, allowFullscreen: false},
    playbackMethod: method, inIframe: !!s.inIframe, isIbh: false, responsiveSize: !!mv.responsiveSize,
    responsiveReminderSize: !!mv.responsiveRemSize, usePassback: !!pb.linkOrTag && (retry || @TEMPLATE_NOT_INSTREAM@),
    passBackScript: [passback],
    ads: {adTagUrl: '', showSkipButton: !!skip.skip, skipButtonLocation: 'bottom-right',
      skipOffSet: retry ? String(skip.skip_time || 0) : (skip.skip_time || 0), skipText: 'Skip %%TIME%% ..',
      skipButtonText: skip.skip_text || '', style: {zIndex: 1}, viewableEventTime: 5, defaultEventUrl: [],
      eventUrls: {viewable: []}}};
}
function tvTrackers@T@(options, text) {
  var pieces = String(text || '').split('],'); pieces.pop();
  pieces.forEach(function (piece) {
    var at = piece.indexOf(': '); if (at < 0) { return; }
    try { options.ads.eventUrls[piece.slice(0, at)] = JSON.parse(piece.slice(at + 2) + ']'); } catch (e) {}
  });
  return options;
}
function tvInsert@T@(holder, html) {
  if (!holder) { return; }
  var box = document.createElement('div'); box.innerHTML = html; holder.appendChild(box);
  var scripts = box.getElementsByTagName('script');
  for (var n = 0; n < scripts.length; n++) {
    if (scripts[n].src) { var added = document.createElement('script'); added.src = scripts[n].src; document.head.appendChild(added); }
    else { eval(scripts[n].text); }
  }
}
/* A bid without a positive, finite price is no bid. */
function tvPriced@T@(bid) { var price = Number(bid && bid.cpm); return isFinite(price) && price > 0; }
function tvBidEvents@T@() {
  pbjs.onEvent('bidRequested', function (event) {
    var first = event.bids && event.bids[0]; if (!first) { return; }
    var key = 'bid_AuctionId_' + first.bidId;
    if (localStorage.getItem(key) === event.auctionId) { return; }
    localStorage.setItem(key, event.auctionId);
    event.bids.forEach(function (b) {
      Request_bids_@T@[b.bidId] = b;
      if (b.adUnitCode === 'Prebid_@T@' && b.Request_URL) { GetApiCalling(b.Request_URL); }
    });
  });
  pbjs.onEvent('bidResponse', function (r) {
    if (!tvPriced@T@(r)) { return; }
    var key = 'bid_AuctionId_' + r.requestId;
    if (localStorage.getItem(key) === 'Bidder_done') { return; }
    if (localStorage.getItem('bid_adid_' + r.requestId) === r.adId) { localStorage.setItem(key, 'Bidder_done'); return; }
    if (r.adUnitCode !== 'Prebid_@T@') { return; }
    localStorage.setItem('bid_adid_' + r.requestId, r.adId); Res_status = '&res_count=1';
    var request = Request_bids_@T@[r.requestId];
    if (request && request.Response_URL) { GetApiCalling(request.Response_URL + '&res_count=1'); }
  });
}
function tvAuction@T@(unit) {
  pbjs.que.push(function () {
    pbjs.removeAdUnit('Prebid_@T@');
    pbjs.addAdUnits(unit);
    tvBidEvents@T@();
    var first = (Bidders_Info['Bidder_Details'] || [])[0] || {};
    pbjs.setConfig({debug: /[?&]tovira_debug=1(&|$)/.test(window.location.search), useBidCache: false,
      currency: {adServerCurrency: first.BiddingCurrency, granularityMultiplier: 1},
      schain: {validation: 'strict', config: {ver: '1.0', complete: 1, nodes: [{asi: @SELLER_DOMAIN@, sid: @SELLER_ID@, hp: 1}]}},
      gdpr: {cmpApi: 'iab', timeout: 8000, defaultGdprScope: true}, usp: {cmpApi: 'iab', timeout: 8000},
      priceGranularity: 'dense'});
    pbjs.requestBids({timeout: PREBID_TIMEOUT, adUnitCodes: ['Prebid_@T@'], bidsBackHandler: sendAdserverRequest});
  });
}
function tvRenderer@T@(url) {
  return {url: url, render: function (bid) {
    var ad = bid.ad || bid.vastXml || bid.vastUrl;
    if (ad) { callToviraRenderer(bid, ad, VastRetry); } else { console.log('Invalid ad'); }
  }};
}
)JS";

constexpr std::string_view kPlainEnd = R"JS(
function tvEndOfAd@T@(player) {
  var elem = document.getElementById('Prebid_@T@');
  ['vast.adEnd', 'vast.adSkip', 'vast.adError', 'error'].forEach(function (name) {
    player.on(name, function () {
      if (dfppassback === 'true' && elem) { elem.style.transition = 'none'; elem.style.height = 'auto'; }
      player.dispose();
    });
  });
}
)JS";

constexpr std::string_view kRefreshEnd = R"JS(
function tvGptRefresh@T@() { @DFP_REFRESH@ }
function tvEndOfAd@T@(player) {
  player.on('vast.adEnd', function () { adEndTimeout = setTimeout(maxset@T@, 5000); tvGptRefresh@T@(); player.dispose(); });
  player.on('vast.adSkip', function () { adSkipTimeout = setTimeout(maxset@T@, 5000); tvGptRefresh@T@(); player.dispose(); });
  player.on('vast.adError', function () { adErrorTimeout = setTimeout(maxset@T@, 5000); tvGptRefresh@T@(); player.dispose(); });
  player.on('error', function () { adErrorTimeout = setTimeout(maxset@T@, 5000); tvGptRefresh@T@(); player.dispose(); });
}
function maxset@T@() {
  Bids = []; Bidders_Info = []; Priority_level = []; tag_id = []; count = 0;
  var key = 'TEMPTAG_' + @TAG@ + '@T@';
  if (localStorage.getItem(key) === null) { localStorage.setItem(key, '@T@' + '_' + @BUDGET@); }
  var parts = String(localStorage.getItem(key)).split('_');
  var stored = parts[0]; Randnum@T@ = stored; var left = parseInt(parts[1], 10);
  if (left > 0) {
    left = left - 1; localStorage.setItem(key, stored + '_' + left);
    RefreshCall@T@(@TAG@, stored, left);
  } else {
    localStorage.removeItem(key);
    clearTimeout(adEndTimeout); clearTimeout(adSkipTimeout); clearTimeout(adErrorTimeout);
  }
}
function RefreshCall@T@(tagid, stored, left) {
  var box = document.getElementById('Prebid_@T@'); if (box) { box.innerHTML = ''; }
  var page = encodeURIComponent(window.location.href);
  var request = new XMLHttpRequest();
  request.open('GET', @COMMON@ + 'VideoVast?tagid=' + encodeURIComponent(tagid) + '&loc=' + page + '&auto=yes&trackingloc=' +
    page + '&rand=' + encodeURIComponent(stored) + '&tagidRand=' + encodeURIComponent(tagid));
  request.onreadystatechange = function () {
    if (request.readyState !== 4) { return; }
    var data = JSON.parse(request.responseText);
    var options = tvTrackers@T@(tvOptions@T@(data.template_settings, true), data.third_part_trackers);
    Bids = JSON.parse(data.bidder_details); PrebidResponse = PrebidResponse.concat(Bids); Bidders_Info = Bids[0] || {};
    var first = (Bidders_Info['Bidder_Details'] || [])[0];
    if (first) { Priority_level = first.priority; first.Request_Id = data.Request_Id; }
    Bidders_Info['adsParams@R@'] = options;
    pbjs.que.push(function () { pbjs.removeAdUnit('Prebid_@T@'); });
    pbjs.adserverRequestSent = false; adUnits = []; VideoadUnits = []; VastRetry = true;
    var video = {context: 'outstream', playerSize: @SIZE@, mimes: @MIMES@, protocols: [1, 2, 3, 4, 5, 6, 7, 8],
      playbackmethod: [2], api: [2], skip: 1, placement: 3, linearity: 1, renderer: tvRenderer@T@(@PLAYER_JS@)};
    VideoadUnits = [{code: 'Prebid_@T@', mediaTypes: {video: video}, renderer: tvRenderer@T@(@PLAYER_JS@),
      bids: Bidders_Info['Bidder_Details'] || []}];
    tvAuction@T@(VideoadUnits);
  };
  request.send();
}
)JS";

constexpr std::string_view kPassbackRefresh = R"JS(
var adpassTimeout@P@ = setTimeout(maxset@P@, 5000);
@DFP_REFRESH@
function maxset@P@() {
  var key = 'TEMPTAG_' + @TAG@ + '@T@';
  if (localStorage.getItem(key) === null) { localStorage.setItem(key, '@T@' + '_' + @BUDGET@); }
  var parts = String(localStorage.getItem(key)).split('_');
  var stored = parts[0]; var left = parseInt(parts[1], 10);
  if (left > 0) {
    left = left - 1; localStorage.setItem(key, stored + '_' + left);
    var box = document.getElementById('Prebid_@T@'); if (box) { box.innerHTML = ''; }
    var dfp = localStorage.getItem('DFP_Delivery_@T@') !== null ? 'true' : 'false';
    var page = encodeURIComponent(window.location.href);
    fetch(@COMMON@ + 'AdAsync?tagid=' + encodeURIComponent(@TAG@) + '&loc=' + page + '&auto=yes&trackingloc=' + page +
      '&Is_Libload=no&passbackcall=true&rand=' + encodeURIComponent(stored) + '&DFP_Delivery=' + dfp)
      .then(function (response) { return response.text(); })
      .then(function (html) { tvInsert@T@(document.getElementById('Prebid_@T@'), html); })
      .catch(function (error) { console.log('Fetch error:', error); });
  } else {
    localStorage.removeItem(key); localStorage.removeItem('DFP_Delivery_@T@'); clearTimeout(adpassTimeout@P@);
  }
}
)JS";

constexpr std::string_view kPage = R"JS(
passsbacktest = decodeURIComponent(@PASSBACK@).replace(/\n/g, '');
GetApiCalling = function (url) { var request = new XMLHttpRequest(); request.open('GET', url, true); request.send(); };
document.getElementById('Prebid_@T@') && (document.getElementById('Prebid_@T@').innerHTML = '');
pbjs.que.push(function () { pbjs.removeAdUnit('Prebid_@T@'); });
pbjs.adserverRequestSent = false;
adUnits = [{code: 'Prebid_@T@', mediaTypes: {video: {context: @CONTEXT@, playerSize: @SIZE@, mimes: @MIMES@,
  protocols: [1, 2, 3, 4, 5, 6, 7, 8], playbackmethod: [2], api: [2], skip: 0, placement: 2, linearity: 1,
  minduration: 5, maxduration: 60, renderer: tvRenderer@T@(@PLAYER_JS@)}}, renderer: tvRenderer@T@(@PLAYER_JS@),
  bids: Bidders_Info['Bidder_Details'] || []}];
tvAuction@T@(adUnits);
function callToviraRenderer(bid, ad, isRetry) {
  if (/<VAST/i.test(ad)) { ad = URL.createObjectURL(new Blob([ad], {type: 'text/xml'})); }
  var won = WonBid || {};
  var options = isRetry && Bidders_Info['adsParams@R@'] ? Bidders_Info['adsParams@R@']
                                                          : tvTrackers@T@(tvOptions@T@(tvSettings@T@, false), @TRACKERS@);
  options.ads.adTagUrl = ad;
  options.ads.defaultEventUrl = [won['AdTrack']];
  options.ads.eventUrls.viewable = [won['AdViewableEvent_URL']];
  adsParams@R@ = options;
  bid.renderer.push(function () {
    player = toVira.load(adsParams@R@);
    player.on('click', function (event) {
      if (event && event.target && event.target.className === 'vast-blocker') { GetApiCalling(won['AdClick_URL']); }
    });
    player.on('vast.admShow', function () {
      GetApiCalling(won['AdImpression_URL'] + '&won_price=' + bid.cpm); GetApiCalling(won['AdViewImpression_URL']);
    });
    tvEndOfAd@T@(player);
  });
}
function tvWin@T@() {
  if (!WonBid) { return; }
  for (var n = localStorage.length - 1; n >= 0; n--) {
    var name = localStorage.key(n); if (name && name.toLowerCase().indexOf('bid_') >= 0) { localStorage.removeItem(name); }
  }
  GetApiCalling(WonBid['Adwon_URL']);
}
function sendAdserverRequest() {
  if (pbjs.adserverRequestSent) { return; }
  pbjs.adserverRequestSent = true;
  highestCpmBids@R@ = (pbjs.getHighestCpmBids('Prebid_@T@') || []).filter(tvPriced@T@);
  Multi_Ad = Bidders_Info['MarketPlace'];
  var first = (Bidders_Info['Bidder_Details'] || [])[0] || {};
  var bid = highestCpmBids@R@[0];
  var box = document.getElementById('Prebid_@T@');
  if (!bid && Multi_Ad !== 'yes') {
    if (Number(first.priority_next || 0) !== 0) {
      fetch(@COMMON@ + 'AdAsync?tagid=' + encodeURIComponent(first.tagid) + '&priority=' + encodeURIComponent(first.priority) +
        '&priority_next=' + encodeURIComponent(first.priority_next) + '&rand=@T@&trackingloc=' + encodeURIComponent(@COMMON@) +
        '&adtype=PrebidPriority&requestId=' + encodeURIComponent(@REQUEST_ID@) + '&Is_MultiAd=yes')
        .then(function (response) { return response.text(); })
        .then(function (html) { tvInsert@T@(document.getElementById('Prebid_@T@'), html); })
        .catch(function (error) { console.log('Fetch error:', error); });
    } else {
      var passback = @PASSBACK_UNESCAPE@ ? passsbacktest.split("<'+'").join('<') : passsbacktest;
      if (box) { box.innerHTML = ''; }
      tvInsert@T@(box, passback);
      @PASSBACK_REFRESH@
    }
    return;
  }
  if (Multi_Ad === 'yes') {
    highestCPM@T@ = bid ? bid.cpm : 0;
    if (bid) { WonBid = Request_bids_@T@[bid.requestId]; if (WonBid && WonBid.floorprice > highestCPM@T@) { highestCPM@T@ = 0; } }
    var dfp = localStorage.getItem('DFP_Delivery_@T@') !== null ? 'true' : 'false';
    fetch(@COMMON@ + 'AdAsync?tagid=' + encodeURIComponent(first.tagid) + '&MultiAdformatPriority=' +
      encodeURIComponent(first.priority) + '&highestBidCpm=' + highestCPM@T@ + '&Is_MultiAd=' + encodeURIComponent(Multi_Ad) +
      '&tagidRand=Prebid_@T@&loc=' + encodeURIComponent(@CORS@) + '&rand=@T@&requestId=' + encodeURIComponent(@REQUEST_ID@) +
      '&Is_Libload=no&DFP_Delivery=' + dfp)
      .then(function (response) { return response.text(); })
      .then(function (html) {
        if (bid && html === 'Prebidwon') { pbjs.renderAd(document, bid.adId); tvWin@T@(); }
        else { tvInsert@T@(document.getElementById('Prebid_@T@'), html); }
      })
      .catch(function (error) { console.log('Fetch error:', error); });
    return;
  }
  WonBid = Request_bids_@T@[bid.requestId];
  pbjs.renderAd(document, bid.adId);
  tvWin@T@();
}
)JS";

std::string Mimes() { return "['video/mp4', 'video/x-ms-wmv', 'video/webm', 'application/javascript']"; }

std::string ContextOf(std::string_view template_type) {
  if (template_type == "2") return "instream";
  if (template_type == "1" || template_type == "3") return "outstream";
  return {};
}

std::vector<std::pair<std::string_view, std::string>> Values(const PrebidVideoValues& v) {
  const std::string size =
      "[" + std::to_string(v.settings.MaxWidth) + ", " + std::to_string(v.settings.MinWidth) + "]";
  return {{"@T@", v.token},
          {"@R@", v.page_token},
          {"@TAG@", Quoted(v.tag_id)},
          {"@BUDGET@", std::to_string(v.budget)},
          {"@COMMON@", Quoted(v.common_path)},
          {"@VIDEO@", Quoted(v.video_source)},
          {"@CONTEXT@", Quoted(ContextOf(v.template_type))},
          {"@INSTREAM_TAG@", v.tag_type == "2" ? "true" : "false"},
          {"@TEMPLATE_NOT_INSTREAM@", v.template_type == "2" ? "false" : "true"},
          {"@SELLER_DOMAIN@", Quoted(v.seller_domain)},
          {"@SELLER_ID@", Quoted(v.seller_id)},
          {"@SIZE@", size},
          {"@MIMES@", Mimes()},
          // The player file is served under player_path: a renderer whose
          // script does not load is never called, and the ad never plays.
          {"@PLAYER_JS@", Quoted(v.player_path + "/tovira-player.js")},
          {"@TRACKERS@", Quoted(v.trackers)},
          {"@CORS@", Quoted(v.cors_domain)},
          {"@REQUEST_ID@", Quoted(v.request_id)},
          {"@PASSBACK@", Quoted(common::PathEscape(v.passback))},
          {"@PASSBACK_UNESCAPE@", v.prebid_priority ? "false" : "true"},
          {"@DFP_REFRESH@", v.dfp_refresh}};
}

std::string PageState(const PrebidVideoValues& v) {
  const std::string t = v.token;
  const std::string r = v.page_token;
  const std::string bids = BidsExpression(v.bids_json);
  const std::string settings = ScriptJson(v.settings);
  const std::string dfp = v.dfp_refresh.empty() ? "'false'" : "'true'";
  if (!v.with_library || v.prebid_priority) {
    // Loaded into a page that already runs a video page: assign only.
    return "pbjs = window.pbjs || {}; pbjs.que = pbjs.que || []; Bids = " + bids +
           "; Bidders_Info = Bids[0] || {}; Request_bids_" + t +
           " = {}; Res_status = '&res_count=0'; Bidder_Response = []; count = 0; xmlHttp = undefined; "
           "adsParams" +
           r + " = {}; WonBid = undefined; highestCpmBids" + r +
           " = []; player = window.player; adUnits = [];" + " VideoadUnits = []; VastRetry = false; Randnum" +
           t + " = '" + t + "'; PREBID_TIMEOUT = 8000; dfppassback = " + dfp +
           "; display_refresh = undefined; Multi_Ad = undefined;" + " highestCPM" + t +
           " = 0; passsbacktest = ''; GetApiCalling = undefined;" +
           " PrebidResponse = window.PrebidResponse || []; Priority_level = []; tag_id = [];" +
           " adEndTimeout = window.adEndTimeout; adSkipTimeout = window.adSkipTimeout;" +
           " adErrorTimeout = window.adErrorTimeout; tvSettings" + t + " = " + settings + ";\n";
  }
  std::string out = v.loose_pbjs ? "pbjs = window.pbjs || {};" : "var pbjs = window.pbjs || {};";
  out += " pbjs.que = pbjs.que || []; var Bids = " + bids +
         "; var Bidders_Info = Bids[0] || {}; var Request_bids_" + t +
         " = {}; var Res_status = '&res_count=0'; var Bidder_Response = []; var count = 0; var xmlHttp; var "
         "adsParams" +
         r + " = {}; var WonBid; var highestCpmBids" + r +
         " = []; var player; var adUnits; var VideoadUnits; var VastRetry = false; var Randnum" + t + " = '" +
         t + "'; var PREBID_TIMEOUT = 8000; var dfppassback = " + dfp +
         "; var display_refresh; var Multi_Ad; var highestCPM" + t +
         " = 0; var passsbacktest; var GetApiCalling; var PrebidResponse = []; var Priority_level = []; var "
         "tag_id = [];" +
         " var adEndTimeout, adSkipTimeout, adErrorTimeout; var tvSettings" + t + " = " + settings + ";\n";
  return out;
}

std::string LibraryMarkup(const PrebidVideoValues& v) {
  const auto attr = [](std::string_view url) { return common::HtmlEscape(url); };
  const std::string box = "Prebid_" + v.token;
  std::string out = "<div id='" + box + "' class='.rm_videowrapper_" + box + "'></div>";
  out += "<div id='Prebidtrack_" + v.token + "'></div><div id='gpt-passback'></div>";
  out += "<script src='" + attr(v.player_path + "/tovira-player.js") + "'></script>";
  out += "<script async src='" + attr(v.library_path + "/Tovira.js") + "'></script>";
  out += "<link rel='stylesheet' href='" + attr(v.player_path + "/tovira-player.css") + "'>";
  out += "<script src='" + attr(v.script_jquery) + "'></script>";
  out += "<script src='" + attr(v.library_path + "/viewability.js") + "'></script>";
  out += "<script async src='" + attr(v.script_gpt) + "'></script>";
  return out;
}

}  // namespace

void InitPageToken(common::RandomSource& random) { TokenStore() = common::RandToken(5, random); }

const std::string& PageToken() { return TokenStore(); }

EndOfAdForm ChooseEndOfAdForm(std::int64_t vast_retry, std::string_view template_type) {
  return vast_retry >= 1 && template_type != "2" ? EndOfAdForm::kRefresh : EndOfAdForm::kPlain;
}

std::string EndOfAdScript(const PrebidVideoValues& v) {
  return Fill(std::string(v.form == EndOfAdForm::kRefresh ? kRefreshEnd : kPlainEnd), Values(v));
}

std::string PassbackRefreshScript(const PrebidVideoValues& v, std::string_view p) {
  if (v.form != EndOfAdForm::kRefresh) return {};
  auto values = Values(v);
  values.insert(values.begin(), {"@P@", std::string(p)});
  return Fill(std::string(kPassbackRefresh), values);
}

std::string PrebidVideoPage(const PrebidVideoValues& v, std::string_view passback_suffix) {
  auto values = Values(v);
  std::string passback_refresh = PassbackRefreshScript(v, passback_suffix);
  // The passback refresh runs when the passback is shown, as a nested
  // function body: its timer starts then, not when the page loads.
  values.emplace_back("@PASSBACK_REFRESH@",
                      passback_refresh.empty() ? "" : "(function () {" + passback_refresh + "})();");
  std::string script = PageState(v);
  script += Fill(std::string(kShared), values);
  script += EndOfAdScript(v);
  script += Fill(std::string(kPage), values);
  std::string out = v.with_library && !v.prebid_priority ? LibraryMarkup(v) : std::string();
  out += "<script>" + script + "</script>";
  return out;
}

namespace {

struct VideoVastJson {
  structure::Outstream_Template Template_Settings;
  std::string Bidder_Details;
  std::string Request_Id;
  std::string ThirdPartyTrackers;
};
TV_JSON_RECORD(VideoVastJson, TV_FIELD(Template_Settings, "template_settings"),
               TV_FIELD(Bidder_Details, "bidder_details"), TV_FIELD(Request_Id, "Request_Id"),
               TV_FIELD(ThirdPartyTrackers, "third_part_trackers"));

}  // namespace

std::string VideoVastAnswer(const PrebidVideoValues& v) {
  VideoVastJson answer;
  answer.Template_Settings = v.settings;
  answer.Template_Settings.TempPassback.URL = v.passback;
  answer.Bidder_Details = v.bids_json;
  answer.Request_Id = v.request_id;
  answer.ThirdPartyTrackers = v.trackers;
  common::JsonText json = common::EncodeJson(answer);
  if (!json.error.empty()) common::Warn(json.error);
  return json.text;
}

std::string DfpRefreshCommand(const structure::DFP& dfp, std::string_view token) {
  // The slot is a script expression the publisher configured for the GPT
  // call (a slot variable), as the GPT API takes it.
  return "window.googletag = window.googletag || {cmd: []}; googletag.cmd = googletag.cmd || [];"
         " googletag.cmd.push(function () { googletag.pubads().refresh([" +
         dfp.Slot_id +
         "]); googletag.pubads().addEventListener('slotRenderEnded', function (event) {"
         " if (event.slot.getSlotElementId() === " +
         Quoted(dfp.Div_id) + ") { localStorage.setItem('DFP_Delivery_" + std::string(token) +
         "', 'true'); } }); });";
}

std::string VideoPagePassback(const structure::TempPassback& passback, std::string_view adunit_type,
                              std::string_view dfp_delivery, std::string_view token) {
  std::string text = passback.URL;
  const auto gpt = [&] {
    return "<div id='" + common::HtmlEscape(passback.DFP.Div_id) + "'><script>" +
           DfpRefreshCommand(passback.DFP, token) + "</script></div>";
  };
  if (adunit_type == "VideoVast") {
    if (passback.DFP.DFP) text = gpt();
    return common::ReplaceAll(std::move(text), "\n", "");
  }
  if (passback.DFP.DFP && dfp_delivery == "true") text = gpt();
  const std::string& kind = passback.LinkOrTag;
  // The text travels percent-encoded and is inserted as markup, never
  // inside a script string: escaping its quotes or end tags for one would
  // only break the publisher's tag.
  if (kind == "js" || kind == "tag" || kind == "iframe") return common::ReplaceAll(std::move(text), "\n", "");
  if (kind == "link") {
    return "<a href='" + passback.DestinationUrl + "' target='_blank'><img src='" + text +
           "' alt='' title='' border='0' /></a>";
  }
  return text;
}

PrebidVideoValues MakeVideoValues(structure::ToviraOutput& ctx, const configuration::Settings& settings) {
  if (ctx.Autorefreshrand.empty()) ctx.Autorefreshrand = common::RandToken(5);
  PrebidVideoValues v;
  v.token = ctx.Autorefreshrand;
  v.page_token = PageToken();
  v.tag_id = ctx.Tag_id;
  if (std::string error = common::DecodeJson(ctx.Temp_Generation.Settings, v.settings); !error.empty())
    common::Warn(error);
  if (v.settings.MaxWidth == 0) v.settings.MaxWidth = 300;
  if (v.settings.MinWidth == 0) v.settings.MinWidth = 298;
  ctx.Video_Temp.Width = v.settings.MaxWidth;
  ctx.Video_Temp.Height = v.settings.MinWidth;
  v.template_type = ctx.Temp_Generation.Template_type;
  v.tag_type = ctx.Tag_Generation.Tag_Type;
  v.video_source =
      structure::ContentVideoSource(v.tag_type, ctx.Temp_Generation.Inline_Content, settings.video_source);
  v.budget = v.settings.VastRetry;
  v.form = ChooseEndOfAdForm(v.settings.VastRetry, v.template_type);
  v.common_path = settings.file_commonpath;
  v.library_path = settings.library_path;
  v.player_path = settings.player_path;
  v.script_jquery = settings.script_jquery;
  v.script_gpt = settings.script_gpt;
  v.seller_domain = ctx.PublisherDetails.Publisher_Seller.Domain;
  v.seller_id = ctx.PublisherDetails.Publisher_Seller.Seller_id;
  v.passback = VideoPagePassback(v.settings.TempPassback, ctx.Adunit_type, ctx.DFP_Delivery, v.token);
  if (v.settings.TempPassback.DFP.DFP)
    v.dfp_refresh = DfpRefreshCommand(v.settings.TempPassback.DFP, v.token);
  v.cors_domain = ctx.CORSDomain;
  v.request_id = ctx.Request_Id;
  v.with_library = ctx.Is_Libload != "no";
  v.loose_pbjs = ctx.Impcap == "yes";
  v.prebid_priority = ctx.Adunit_type == "PrebidPriority";
  ctx.Viewable_Tagid = "Prebid_" + v.token;
  return v;
}

void WritePrebidVideo(structure::ToviraOutput& ctx, const PrebidVideoValues& v,
                      std::string_view passback_suffix) {
  const bool video_tag = v.tag_type == "2" || v.tag_type == "3";
  if (ctx.Is_Prebidwon == "Yes") {
    ctx.External_ad = true;
    ctx.Html = "Prebidwon";
  } else if (ctx.Adunit_type == "PrebidPriority" || ctx.Adunit_type == "async") {
    ctx.External_ad = true;
    if (video_tag) ctx.Html = PrebidVideoPage(v, passback_suffix);
  }
  ctx.Videovastresponsetype = "html";
  if (ctx.Adunit_type == "VideoVast" && ctx.Videovastadtype.empty()) {
    ctx.Html = VideoVastAnswer(v);
    ctx.Videovastresponsetype = "json";
    ctx.External_ad = true;
  }
}

asio::awaitable<void> GetPrebidVideoAd(structure::ToviraOutputPtr ctx,
                                       std::vector<structure::AdSourceDetails> sources,
                                       PrebidVideoServices services) {
  if (ctx->Adsource_details.empty()) co_return;
  structure::Publisher_Settings publisher;
  fetching::FetchBatch batch;
  batch.PublisherSettings(ctx->Adsource_details.front().Publisher, publisher);
  co_await batch.Run();
  ctx->Account_currency = publisher.Account_currency;
  ctx->Bidding_currency = publisher.Bidding_currency;

  PrebidVideoValues v = MakeVideoValues(*ctx, configuration::Current());
  if (services.trackers) v.trackers = co_await services.trackers(ctx);
  if (services.bidder_list) {
    std::string token = v.token;
    v.bids_json = co_await services.bidder_list(ctx, std::move(sources), std::move(token));
  }
  WritePrebidVideo(*ctx, v, common::RandNumber(5));
}

}  // namespace addelivery::adrtb
