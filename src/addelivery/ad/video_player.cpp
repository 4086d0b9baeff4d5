#include "addelivery/ad/video_player.h"

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "addelivery/ad/banner_markup.h"
#include "addelivery/structure/inline_content.h"
#include "common/alphabet.h"
#include "common/console.h"
#include "common/html.h"
#include "common/js_escape.h"
#include "common/text.h"
#include "common/url.h"
#include "configuration/settings.h"

namespace addelivery::ad {
namespace {

using structure::Outstream_Template;
using structure::ToviraOutput;

// Player event names by catalogue event code ("1" to "13").
constexpr std::array<std::string_view, 13> kEventNames = {
    "firstQuartile", "midpoint", "thirdQuartile", "complete",           "start", "mute", "unmute",
    "pause",         "resume",   "impression",    "viewableImpression", "click", "close"};

// The order of the entries, by event code.
constexpr std::array<int, 13> kEntryOrder = {1, 2, 3, 8, 9, 6, 7, 10, 11, 12, 5, 4, 13};

constexpr std::array<std::string_view, 3> kKinds = {"img", "js", "iframe"};

std::optional<int> EventCode(std::string_view code) {
  if (code.empty() || code.size() > 2) return std::nullopt;
  int value = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 13 || code[0] == '0') return std::nullopt;
  return value;
}

// A string literal readable as JSON and as script inside a script element.
// Sources carry no backslash, so every backslash below is an escape.
std::string TrackerLiteral(std::string_view text) {
  std::string s = common::JsEscape(text);
  s = common::ReplaceAll(s, "\\'", "\\u0027");
  s = common::ReplaceAll(s, "<\\!--", "\\u003c!--");
  s = common::ReplaceAll(s, "<\\/", "\\u003c/");
  s = common::ReplaceAll(s, "]", "\\u005d");
  return "\"" + s + "\"";
}

// [event - 1][kind] -> the last source of one list.
using TrackerTable = std::array<std::array<std::optional<std::string>, 3>, 13>;

TrackerTable LastTrackers(std::span<const structure::Tracker_Data> entries) {
  TrackerTable table;
  for (const auto& entry : entries) {
    const std::optional<int> event = EventCode(entry.Event);
    if (!event || entry.Tracker_type.size() != 1) continue;
    const char type = entry.Tracker_type[0];
    if (type < '1' || type > '3') continue;
    std::string source = common::ReplaceAll(common::ReplaceAll(entry.Tracker_src, "\n", ""), "\\", "");
    if (type != '1') source = common::ReplaceAll(common::ReplaceAll(source, "  ", " "), "\n", "");
    table[static_cast<std::size_t>(*event - 1)][static_cast<std::size_t>(type - '1')] = std::move(source);
  }
  return table;
}

std::string Q(std::string_view value) { return "'" + common::JsEscape(value) + "'"; }
std::string B(bool value) { return value ? "true" : "false"; }
std::string N(std::int64_t value) { return std::to_string(value); }

std::string Threshold(const structure::PlayerMode& mode) {
  if (mode.InView != 0) return N(mode.InView);
  if (mode.PlayModeView != 0) return N(mode.PlayModeView);
  return "0";
}

std::string SideSize(const std::string& text, std::int64_t remainder) {
  if (!text.empty()) return text;
  return remainder != 0 ? N(remainder) : std::string();
}

std::string PlayerContext(std::string_view template_type) {
  if (template_type == "2") return "instream";
  if (template_type == "1" || template_type == "3") return "outstream";
  return "";
}

// The slot handed to the refresh call: a script expression naming the slot
// (a variable or a member path); any other text is passed as a string.
std::string SlotExpression(std::string_view slot) {
  if (slot.empty()) return "";
  for (char c : slot) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '$' || c == '.';
    if (!ok) return "'" + common::JsEscape(slot) + "'";
  }
  return std::string(slot);
}

// The Google Publisher Tag block of a passback slot.
std::string GptBlock(const structure::DFP& dfp) {
  return "<div id='" + common::HtmlEscape(dfp.Div_id) +
         "'><script>window.googletag = window.googletag || {cmd: []}; googletag.cmd = googletag.cmd || [];"
         " googletag.cmd.push(function () { googletag.pubads().refresh([" +
         SlotExpression(dfp.Slot_id) + "]); });</script></div>";
}

// Script text that refreshes the passback slot and notes its rendering.
std::string GptRefreshCode(const Outstream_Template& tpl, const std::string& t) {
  const auto& dfp = tpl.TempPassback.DFP;
  if (!dfp.DFP) return "";
  return "window.googletag = window.googletag || {cmd: []}; googletag.cmd = googletag.cmd || [];\n"
         "googletag.cmd.push(function () { googletag.pubads().refresh([" +
         SlotExpression(dfp.Slot_id) +
         "]); });\n"
         "googletag.cmd.push(function () { googletag.pubads().addEventListener('slotRenderEnded', function "
         "(e) {"
         " if (e.slot.getSlotElementId() == " +
         Q(dfp.Div_id) + ") localStorage.setItem('DFP_Delivery_" + t + "', 'true'); }); });\n";
}

// The tracker entries for the options object, one per line.
std::string EventUrlLines(std::string_view entries) { return common::ReplaceAll(entries, "],", "],\n"); }

std::string OptionsObject(const Outstream_Template& tpl, const ToviraOutput& ctx, const VideoAd& ad,
                          const std::string& video_source, std::string_view entries, const std::string& t) {
  const auto& mode = tpl.PlayerMode;
  const auto& logo = tpl.LogoVideo;
  const bool side = mode.PlayerMode == "2" || mode.PlayerMode == "3";
  std::string s = "{\n";
  s += "playerId: 'rm_videowrapper_" + t + "',\n";
  s += "useReminderZindex: " + B(tpl.ReminderZindex.ZIndexBool) + ",\n";
  s += "reminderIdClass: " + Q(tpl.ReminderZindex.ZIndexId) + ",\n";
  s += "reminderZindex: " + Q(tpl.ReminderZindex.ZindexValue) + ",\n";
  s += "sources: [{src: " + Q(video_source) + ", type: 'video/mp4'}],\n";
  s += "logo: {image: " + Q(logo.LogoLink) + ", url: " + Q(logo.LogoClickthrough) +
       ", position: 'top-left', enabled: " + B(logo.LogoVideo) + ", width: '" + N(logo.LogoWidth) +
       "', height: '" + N(logo.LogoHeight) + "', offsetH: 0, offsetV: 0, opacity: 1},\n";
  s += "threshold: " + Threshold(mode) + ",\n";
  s += "context: " + Q(PlayerContext(ctx.Temp_Generation.Template_type)) + ",\n";
  s += "nonViewableBehavior: true,\n";
  s += "sideStream: {enabled: " + B(side) + ", returnToPage: " + B(mode.PlayerMode == "2") +
       ", position: " + Q("bottom-" + (mode.Location.empty() ? std::string("left") : mode.Location)) +
       ", width: " + Q(SideSize(mode.SideViewWidth, mode.RemainderWidth)) +
       ", height: " + Q(SideSize(mode.SideViewHeight, mode.RemainderHeight)) + ", offsetL: '" +
       N(mode.LeftMargin) + "', offsetR: '" + N(mode.RightMargin) + "', offsetB: '" + N(mode.BottomMargin) +
       "'},\n";
  s += "width: " + N(tpl.MaxWidth) + ",\nheight: " + N(tpl.MinWidth) + ",\n";
  s += "Ui: {enabled: true, closeButton: " + B(tpl.PlayerInterface.CloseButton) +
       ", replayButton: " + B(tpl.PlayerInterface.ReplayButton && ctx.Tag_Generation.Tag_Type == "2") +
       ", playBigButton: false, allowFullscreen: false},\n";
  s += "playbackMethod: " + Q(PlaybackMethod(tpl)) + ",\n";
  s += "inIframe: " + B(tpl.InIframe) + ",\nisIbh: false,\n";
  s += "responsiveSize: " + B(tpl.Responsive.ResponsiveSize) +
       ",\nresponsiveReminderSize: " + B(tpl.Responsive.ResponsiveRemSize) + ",\n";
  s += "usePassback: " + B(!tpl.TempPassback.LinkOrTag.empty()) + ",\n";
  s += "passBackScript: [passsbacktest],\n";
  s += "ads: {\n";
  if (ad.delivered == DeliveredType::kDirect) {
    s += "adTagUrl: deliverysrc,\n";
  } else {
    s += "adTagXML: function requestVASTXML(callback) { setTimeout(function () { callback(null, inlineVast); "
         "}, "
         "0); },\n";
  }
  s += "showSkipButton: " + B(tpl.Skip.Skip) + ",\nskipOffSet: " + N(tpl.Skip.SkipTime) +
       ",\nskipButtonText: " + Q(tpl.Skip.SkipText) + ",\n";
  s += "skipButtonLocation: 'bottom-right',\nskipText: 'Skip %%TIME%% ..',\n";
  s += "style: {zIndex: " + N(tpl.ZIndex) + "},\n";
  s += "viewableEventTime: 5,\n";
  s += "defaultEventUrl: " + Q(ad.event_url) + ",\n";
  s += "eventUrls: {\nviewable: [" + Q(ad.view5s_url) + "],\n" + EventUrlLines(entries) + "\n}\n";
  s += "}\n}";
  return s;
}

// A statement sending a GET to `url_expression` without waiting.
std::string SendGet(std::string_view url_expression) { return "tvGet(" + std::string(url_expression) + ");"; }

// Runs `html` in `container`: a new child div, scripts evaluated, scripts
// with a source appended to `script_parent`.
constexpr std::string_view kInsertHelper =
    "function tvInsert(container, html, scriptParent) {\n"
    "var child = document.createElement('div');\n"
    "child.innerHTML = html;\n"
    "container.appendChild(child);\n"
    "var scripts = child.getElementsByTagName('script');\n"
    "for (var i = 0; i < scripts.length; i++) {\n"
    "if (scripts[i].src) { var s = document.createElement('script'); s.src = scripts[i].src; "
    "(scriptParent || document.head).appendChild(s); }\n"
    "else { try { (0, eval)(scripts[i].text); } catch (e) { console.error(e); } }\n"
    "}\n}\n"
    "function tvGet(url) { if (!url) return; var x = new XMLHttpRequest(); x.open('GET', url, true); "
    "x.send(); }\n"
    "function tvLoad(options, ready) {\n"
    "var tries = 0;\n"
    "(function attempt() {\n"
    "if (typeof toVira !== 'undefined') { ready(toVira.load(options)); return; }\n"
    "if (++tries < 200) setTimeout(attempt, 50); else console.error('toVira player not loaded');\n"
    "})();\n}\n";

// The end-of-ad handlers, Prebidmaxset, Prioritycall and the retry timer.
std::string EndOfAdScript(const Outstream_Template& tpl, const ToviraOutput& ctx,
                          const PlayerSettings& settings, const std::string& t, EndOfAd variant) {
  const std::string container = Q(ctx.Viewable_Tagid);
  const std::string tag = Q(common::QueryEscape(ctx.Tag_id));
  const std::string gpt = GptRefreshCode(tpl, t);
  std::string s;
  s += "var containerId = " + container + ";\n";
  s += "var tagId = " + tag + ";\n";
  s += "var commonPath = " + Q(settings.file_commonpath) + ";\n";
  s += "var pageLoc = encodeURIComponent(window.location.href);\n";
  s += "function container() { return document.getElementById(containerId); }\n";
  s += "function Prioritycall() {\n"
       "var box = container(); if (!box) return;\n"
       "box.innerHTML = '';\n"
       "fetch(commonPath + 'AdAsync?tagid=' + tagId + '&priority=" +
       N(ctx.MultiAdformatPriority) + "&rand=" + t + "&requestId=' + " +
       Q(common::QueryEscape(ctx.Request_Id)) +
       " + '&loc=' + pageLoc + '&adtype=PrebidPriority&priority_next=" + N(ctx.Priority_Next) +
       "&Is_MultiAd=yes&tagidRand=' + encodeURIComponent(containerId))\n"
       ".then(function (r) { return r.text(); })\n"
       ".then(function (html) { tvInsert(box, html, document.head); })\n"
       ".catch(function (err) { console.log('Fetch error:', err); });\n}\n";
  s += "function highestBids() {\n"
       "if (typeof pbjs === 'undefined' || !pbjs.getHighestCpmBids) return [];\n"
       "return pbjs.getHighestCpmBids(containerId) || [];\n}\n";
  s += "window.Prebidmaxset" + t +
       " = function () {\n"
       "var bids = highestBids();\n"
       "var price = bids.length ? bids[0].cpm : '';\n"
       "var all = window.Request_bids_" +
       t +
       " || {};\n"
       "var record = bids.length ? all[bids[0].requestId] : undefined;\n"
       "if (record && record.floorprice < price) {\n"
       "var box = container(); var frame = document.createElement('iframe');\n"
       "frame.style.border = '0'; frame.scrolling = 'no';\n"
       "if (box) { box.innerHTML = ''; box.appendChild(frame); pbjs.renderAd(frame.contentWindow.document, "
       "bids[0].adId); }\n"
       "for (var i = localStorage.length - 1; i >= 0; i--) { var k = localStorage.key(i); "
       "if (k && k.toLowerCase().indexOf('bid_') >= 0) localStorage.removeItem(k); }\n"
       "if (typeof GetApiCalling === 'function') GetApiCalling(record.Adwon_URL);\n"
       "} else { Prioritycall(); }\n};\n";
  s += "var adEndTimeout, adSkipTimeout, adErrorTimeout;\n";
  s += "var counterKey = 'TEMPTAG_' + tagId + '" + t + "';\n";

  if (variant != EndOfAd::kPlain) {
    s += "window.maxset" + t +
         " = function () {\n"
         "if (localStorage.getItem(counterKey) === null) localStorage.setItem(counterKey, '" +
         t + "_" + N(tpl.VastRetry) +
         "');\n"
         "var parts = (localStorage.getItem(counterKey) || '').split('_');\n"
         "var stored = parts[0]; var left = parseInt(parts[1], 10) || 0;\n"
         "if (left > 0) {\n"
         "left--;\n"
         "localStorage.setItem('TEMPTAG_' + tagId + stored, stored + '_' + left);\n"
         "RefreshCall" +
         t + "(tagId, stored, left);\n";
    s += "} else {\n"
         "localStorage.removeItem(counterKey);\n";
    if (variant == EndOfAd::kRetryWithPrebid) s += "localStorage.removeItem('DFP_Delivery_" + t + "');\n";
    s += "clearTimeout(adEndTimeout); clearTimeout(adSkipTimeout); clearTimeout(adErrorTimeout);\n"
         "}\n};\n";
  }

  if (variant == EndOfAd::kVastRetry) {
    s += "window.RefreshCall" + t +
         " = function (tag, stored, count) {\n"
         "fetch(commonPath + 'VideoVast?tagid=' + tag + '&loc=' + pageLoc + "
         "'&auto=yes&Is_Libload=yes&Impcap=yes&trackingloc=' + pageLoc + '&rand=' + "
         "encodeURIComponent(stored) + "
         "'&tagidRand=' + tag + '&vastretryadtype=' + encodeURIComponent(Adtype))\n"
         ".then(function (r) { return r.text().then(function (text) { return {type: "
         "r.headers.get('Content-Type') || '', text: text}; }); })\n"
         ".then(function (answer) {\n"
         "var box = document.getElementById('rm_videowrapper_" +
         t +
         "'); if (box) box.innerHTML = '';\n"
         "if (answer.type.indexOf('json') >= 0) { playRetry(JSON.parse(answer.text)); }\n"
         "else if (answer.type.indexOf('html') >= 0) {\n"
         "var c = container(); if (!c) return;\n"
         "c.id = 'Prebid_" +
         t + "'; c.className = '.rm_videowrapper_Prebid_" + t +
         "'; containerId = c.id; c.innerHTML = '';\n"
         "tvInsert(c, answer.text, c);\n"
         "} else { console.error('VideoVast: unexpected content type ' + answer.type); }\n"
         "})\n.catch(function (err) { console.error(err); });\n};\n";
    s += "function retryTrackers(entries) {\n"
         "var out = {};\n"
         "(entries || '').split('],').forEach(function (entry) {\n"
         "var at = entry.indexOf(': '); if (at < 0) return;\n"
         "try { out[entry.slice(0, at).trim()] = JSON.parse(entry.slice(at + 2) + ']'); } catch (e) {}\n"
         "});\nreturn out;\n}\n";
    s += "function methodOf(ts) {\n"
         "var pm = ts.playerMode || {}; var auto = !!ts.autoPlay;\n"
         "var m = pm.playOnview ? 'autoplay' : auto ? 'autoplay_muted' : 'mouseover';\n"
         "if (pm.playerMode != '2' && pm.playerMode != '3') return m;\n"
         "var imp = pm.floatType == 'impression', bottom = pm.floatType == 'bottom', m3 = pm.playerMode == "
         "'3';\n"
         "if (imp && auto) return 'autoplay';\n"
         "if ((bottom || m3) && auto) return 'autoplay_muted';\n"
         "if ((imp || m3) && !auto) return 'mouseover';\n"
         "if (bottom && !auto) return 'mouseover2';\n"
         "return m;\n}\n";
    s +=
        "function playRetry(d) {\n"
        "var ts = d.template_settings || {}; var pm = ts.playerMode || {}; var lg = ts.LogoVideo || {};\n"
        "var sk = ts.skip || {}; var pi = ts.playerInterface || {}; var mv = ts.mobileView || {};\n"
        "var rz = ts.reminderZindex || {}; var pb = ts.Passback || {};\n"
        "var side = pm.playerMode == '2' || pm.playerMode == '3';\n"
        "var eventUrls = retryTrackers(d.third_part_trackers); eventUrls.viewable = [d.viewable_url];\n"
        "var ads = {showSkipButton: !!sk.skip, skipOffSet: sk.skip_time || 0, skipButtonText: sk.skip_text "
        "|| "
        "'',\n"
        "skipButtonLocation: 'bottom-right', skipText: 'Skip %%TIME%% ..', style: {zIndex: ts.zIndex || 0},\n"
        "viewableEventTime: 5, defaultEventUrl: d.event_url, eventUrls: eventUrls};\n"
        "if (d.deliveryadtype == 'Direct') ads.adTagUrl = d.vast_url;\n"
        "else ads.adTagXML = function (cb) { setTimeout(function () { cb(null, inlineVast); }, 0); };\n"
        "var opts = {playerId: 'rm_videowrapper_" +
        t +
        "', useReminderZindex: !!rz.reminderZindex,\n"
        "reminderIdClass: rz.zindexId || '', reminderZindex: rz.zindexValue || '',\n"
        "sources: [{src: videoSource, type: 'video/mp4'}],\n"
        "logo: {image: lg.logoLink || '', url: lg.logoClickthrough || '', position: 'top-left', enabled: "
        "!!lg.LogoVideo,\n"
        "width: String(lg.logoWidth || 0), height: String(lg.logoHeight || 0), offsetH: 0, offsetV: 0, "
        "opacity: "
        "1},\n"
        "threshold: pm.inView || pm.playModeView || 0, context: 'outstream', nonViewableBehavior: true,\n"
        "sideStream: {enabled: side, returnToPage: pm.playerMode == '2', position: 'bottom-' + (pm.location "
        "|| "
        "'left'),\n"
        "width: pm.sideviewWidth || (pm.remainderWidth ? String(pm.remainderWidth) : ''),\n"
        "height: pm.sideviewHeight || (pm.remainderHeight ? String(pm.remainderHeight) : ''),\n"
        "offsetL: String(pm.leftMargin || 0), offsetR: String(pm.rightMargin || 0), offsetB: "
        "String(pm.bottomMargin || 0)},\n"
        "width: String(ts.maxWidth || 300), height: String(ts.minHeight || 300),\n"
        "Ui: {enabled: true, closeButton: !!pi.closeButton, replayButton: false, playBigButton: false, "
        "allowFullscreen: false},\n"
        "playbackMethod: methodOf(ts), inIframe: !!ts.inIframe, isIbh: false,\n"
        "responsiveSize: !!mv.responsiveSize, responsiveReminderSize: !!mv.responsiveRemSize,\n"
        "usePassback: !!pb.linkOrTag, passBackScript: [decodeURIComponent(pb.url || '').replace(/\\n/g, "
        "'')],\n"
        "ads: ads};\n"
        "tvLoad(opts, function (p) {\n"
        "var again = function () { adEndTimeout = setTimeout(window.maxset" +
        t +
        ", 5000); p.dispose(); };\n"
        "p.on('vast.adEnd', again); p.on('vast.adSkip', again); p.on('vast.adError', again);\n"
        "p.on('click', function (e) { if (e && e.target && e.target.className == 'vast-blocker') "
        "tvGet(d.click_url); });\n"
        "p.on('vast.admShow', function () { tvGet(d.imp_url); tvGet(d.viewimpression); });\n"
        "});\n}\n";
  }

  if (variant == EndOfAd::kRetryWithPrebid) {
    s += "window.RefreshCall" + t +
         " = function (tag, stored, count) {\n"
         "var box = container(); if (!box) return;\n"
         "box.innerHTML = '';\n"
         "var dfp = localStorage.getItem('DFP_Delivery_" +
         t +
         "') !== null ? 'true' : 'false';\n"
         "fetch(commonPath + 'AdAsync?tagid=' + tag + '&loc=' + pageLoc + '&auto=yes&trackingloc=' + pageLoc "
         "+ "
         "'&Is_Libload=no&rand=' + encodeURIComponent(stored) + '&DFP_Delivery=' + dfp)\n"
         ".then(function (r) { return r.text(); })\n"
         ".then(function (html) { tvInsert(box, html, document.head); })\n"
         ".catch(function (err) { console.log('Fetch error:', err); });\n};\n";
  }

  // The handlers on the player.
  s += "function onEnd(p) {\n";
  if (variant == EndOfAd::kPlain) {
    s += "p.dispose();\n";
  } else {
    s += "adEndTimeout = setTimeout(window.maxset" + t + ", 5000);\n";
    if (variant == EndOfAd::kRetryWithPrebid) s += gpt;
    s += "p.dispose();\n";
  }
  s += "}\n";
  s += "function onError(p) {\n";
  switch (variant) {
    case EndOfAd::kPlain:
      s += "if (highestBids().length) { window.Prebidmaxset" + t +
           "(); }\n"
           "else if (NextPriority == 'yes') { Prioritycall(); p.dispose(); }\n";
      break;
    case EndOfAd::kVastRetry:
      s += "if (NextPriority == 'yes') { Prioritycall(); }\n"
           "else { adErrorTimeout = setTimeout(window.maxset" +
           t + ", 5000); }\np.dispose();\n";
      break;
    case EndOfAd::kRetryWithPrebid:
      s += "if (highestBids().length) { window.Prebidmaxset" + t +
           "(); }\n"
           "else if (NextPriority == 'yes') { Prioritycall(); }\n"
           "else { adErrorTimeout = setTimeout(window.maxset" +
           t + ", 5000);\n" + gpt + "}\np.dispose();\n";
      break;
  }
  s += "}\n";
  return s;
}

std::string PercentPassback(std::string text) { return common::PathEscape(text); }

}  // namespace

PlayerSettings PlayerSettings::From(const configuration::Settings& settings) {
  return PlayerSettings{settings.player_path, settings.library_path, settings.file_commonpath,
                        settings.video_source, settings.script_jquery};
}

std::string VideoTrackerEntries(std::span<const structure::Tracker_Data> adsource,
                                std::span<const structure::Tracker_Data> adunit) {
  const TrackerTable first = LastTrackers(adsource);
  const TrackerTable second = LastTrackers(adunit);
  std::string out;
  for (int code : kEntryOrder) {
    const auto e = static_cast<std::size_t>(code - 1);
    for (std::size_t kind = 0; kind < kKinds.size(); ++kind) {
      std::vector<std::string> sources;
      if (first[e][kind]) sources.push_back(*first[e][kind]);
      if (second[e][kind]) sources.push_back(*second[e][kind]);
      if (sources.empty()) continue;
      out += "_3rd_" + std::string(kKinds[kind]) + "_" + std::string(kEventNames[e]) + ": [";
      for (std::size_t i = 0; i < sources.size(); ++i) {
        if (i) out += ", ";
        out += TrackerLiteral(sources[i]);
      }
      out += "],";
    }
  }
  return out;
}

std::string VideoPassbackText(const Outstream_Template& tpl, const ToviraOutput& ctx) {
  const auto& passback = tpl.TempPassback;
  std::string text = passback.URL;
  if (ctx.Adunit_type == "VideoVast" || ctx.Adunit_type == "PrebidPriority") {
    if (passback.DFP.DFP) text = GptBlock(passback.DFP);
    return PercentPassback(text);
  }
  if (passback.DFP.DFP && ctx.DFP_Delivery == "true") text = GptBlock(passback.DFP);
  const std::string& kind = passback.LinkOrTag;
  if (kind == "js" || kind == "tag" || kind == "iframe") return PercentPassback(text);
  if (kind == "link") {
    return PercentPassback("<a href='" + common::HtmlEscape(passback.DestinationUrl) +
                           "' target='_blank'><img src='" + common::HtmlEscape(text) +
                           "' alt='' title='' border='0' /></a>");
  }
  return text;
}

std::string PlaybackMethod(const Outstream_Template& tpl) {
  const auto& mode = tpl.PlayerMode;
  std::string method = mode.PlayOnview ? "autoplay" : tpl.AutoPlay ? "autoplay_muted" : "mouseover";
  if (mode.PlayerMode != "2" && mode.PlayerMode != "3") return method;
  const bool impression = mode.FloatType == "impression";
  const bool bottom = mode.FloatType == "bottom";
  const bool mode3 = mode.PlayerMode == "3";
  if (impression && tpl.AutoPlay) return "autoplay";
  if ((bottom || mode3) && tpl.AutoPlay) return "autoplay_muted";
  if ((impression || mode3) && !tpl.AutoPlay) return "mouseover";
  if (bottom && !tpl.AutoPlay) return "mouseover2";
  return method;
}

EndOfAd EndOfAdVariant(const Outstream_Template& tpl, const ToviraOutput& ctx) {
  if (tpl.VastRetry <= 0 || ctx.Temp_Generation.Template_type == "2") return EndOfAd::kPlain;
  return ctx.MultiadPrebidCal == "yes" ? EndOfAd::kRetryWithPrebid : EndOfAd::kVastRetry;
}

void VideoJsPlayer(ToviraOutput& ctx, const VideoAd& ad, std::string_view tracker_entries,
                   const PlayerSettings& settings, common::RandomSource& random) {
  Outstream_Template tpl;
  if (auto error = common::DecodeJson(ctx.Temp_Generation.Settings, tpl); !error.empty()) common::Warn(error);
  if (tpl.MaxWidth == 0) tpl.MaxWidth = 300;
  if (tpl.MinWidth == 0) tpl.MinWidth = 300;
  ctx.Video_Temp.Width = tpl.MaxWidth;
  ctx.Video_Temp.Height = tpl.MinWidth;

  const bool rtb = ad.delivered == DeliveredType::kRtb;
  std::string inline_vast;
  std::string video_url = ad.video;
  if (rtb) {
    // The document travels escaped inside its script string, so it is kept
    // byte for byte: rewriting its quotes or spaces would change attribute
    // values and addresses.
    inline_vast = ad.video;
    video_url.clear();
  }
  const std::string delivered = rtb ? "RTB" : "Direct";
  const std::string passback = VideoPassbackText(tpl, ctx);
  const std::string t = ElementToken(ctx, random);
  const EndOfAd variant = EndOfAdVariant(tpl, ctx);
  // The container id lands in script and markup: an id outside the house
  // alphabet is replaced by the fragment's own container.
  if (ctx.Viewable_Tagid.empty() || variant == EndOfAd::kVastRetry ||
      !common::IsElementIdText(ctx.Viewable_Tagid))
    ctx.Viewable_Tagid = "main_div_" + t;

  if (ctx.Adunit_type == "VideoVast" || ctx.VastRetry_Enable == "yes") {
    VideoVast description;
    description.Template_Settings = tpl;
    description.Template_Settings.TempPassback.URL = passback;
    description.Vast_URL = video_url;
    description.Click_URL = ad.click_url;
    description.Impression_URL = ad.impression_url;
    description.ViewableImp_URL = ad.view5s_url;
    description.Event_URL = ad.event_url;
    description.ThirdPartyTrackers = std::string(tracker_entries);
    description.Deliveryadtype = delivered;
    description.Adtype = ad.adtype;
    description.Viewimpression = ad.viewable_url;
    auto encoded = common::EncodeJson(description);
    if (!encoded.error.empty()) {
      common::Warn(encoded.error);
      encoded.text.clear();
    }
    ctx.Html = std::move(encoded.text);
    // Whatever an earlier level typed (a Prebid page passed by on a VAST
    // retry), this answer is the JSON description.
    ctx.Videovastresponsetype = "json";
    return;
  }

  std::string html;
  if (ctx.Adunit_type == "async") {
    html += "<script async src='" + common::HtmlEscape(settings.library_path + "/Tovira.js") + "'></script>";
    html += "<link rel='stylesheet' href='" +
            common::HtmlEscape(settings.player_path + "/tovira-player.css") + "'>";
    html += "<script src='" + common::HtmlEscape(settings.player_path + "/tovira-player.js") + "'></script>";
    html += "<script src='" + common::HtmlEscape(settings.script_jquery) + "'></script>";
  }
  html += "<div id='main_div_" + t + "'>";
  html += "<div class='rm_videowrapper_" + t + "' id='rm_videowrapper_" + t +
          "' style='width:" + N(tpl.MaxWidth) + "px;height:" + N(tpl.MinWidth) + "px;'></div>";
  html += "<script>\n(function () {\n";
  html += kInsertHelper;
  html +=
      "var NextPriority = '" + std::string(ctx.Priority_Level < ctx.Priority_Next ? "yes" : "no") + "';\n";
  html += "var Adtype = " + Q(ad.adtype) + ";\n";
  html += "var deliveryadtype = '" + delivered + "';\n";
  html += "var deliverysrc = " + Q(rtb ? std::string() : video_url) + ";\n";
  html += "var inlineVast = " + Q(inline_vast) + ";\n";
  const std::string video_source = structure::ContentVideoSource(
      ctx.Tag_Generation.Tag_Type, ctx.Temp_Generation.Inline_Content, settings.video_source);
  html += "var videoSource = " + Q(video_source) + ";\n";
  html += "var passsbacktest = decodeURIComponent(" + Q(passback) + ").replace(/\\n/g, '');\n";
  html +=
      "window.adsParams" + t + " = " + OptionsObject(tpl, ctx, ad, video_source, tracker_entries, t) + ";\n";
  html += EndOfAdScript(tpl, ctx, settings, t, variant);
  html += "tvLoad(window.adsParams" + t + ", function (player) {\n";
  html += "var clickUrl = " + Q(ad.click_url) + ";\n";
  html += "var impressionUrl = " + Q(ad.impression_url) + ";\n";
  html += "var viewableUrl = " + Q(ad.viewable_url) + ";\n";
  html += "player.on('click', function (e) { if (e && e.target && e.target.className == 'vast-blocker') " +
          SendGet("clickUrl") + " });\n";
  html += "player.on('vast.admShow', function () { " + SendGet("impressionUrl") + " " +
          SendGet("viewableUrl") + " });\n";
  html += "player.on('vast.adEnd', function () { onEnd(player); });\n";
  html += "player.on('vast.adSkip', function () { onEnd(player); });\n";
  html += "player.on('vast.adError', function () { onError(player); });\n";
  html += "player.on('error', function () { onError(player); });\n";
  html += "});\n})();\n</script>";
  html += "</div>";
  ctx.Html = std::move(html);
}

}  // namespace addelivery::ad
