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

}  // namespace

std::string GptPassbackBlock(const structure::DFP& dfp) {
  return "<div id='" + common::HtmlEscape(dfp.Div_id) +
         "'><script>window.googletag = window.googletag || {cmd: []}; googletag.cmd = googletag.cmd || [];"
         " googletag.cmd.push(function () { googletag.pubads().refresh([" +
         SlotExpression(dfp.Slot_id) + "]); });</script></div>";
}

namespace {

std::string PercentPassback(std::string text) { return common::PathEscape(text); }

std::string_view EndOfAdName(EndOfAd variant) {
  switch (variant) {
    case EndOfAd::kVastRetry:
      return "vastRetry";
    case EndOfAd::kRetryWithPrebid:
      return "retryWithPrebid";
    case EndOfAd::kPlain:
      break;
  }
  return "plain";
}

std::string PlayerContext(std::string_view template_type) {
  if (template_type == "2") return "instream";
  if (template_type == "1" || template_type == "3") return "outstream";
  return "";
}

}  // namespace

PlayerSettings PlayerSettings::From(const configuration::Settings& settings) {
  return PlayerSettings{settings.player_path, settings.file_commonpath, settings.video_source};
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
    if (passback.DFP.DFP) text = GptPassbackBlock(passback.DFP);
    return PercentPassback(text);
  }
  if (passback.DFP.DFP && ctx.DFP_Delivery == "true") text = GptPassbackBlock(passback.DFP);
  const std::string& kind = passback.LinkOrTag;
  if (kind == "js" || kind == "tag" || kind == "iframe") return PercentPassback(text);
  if (kind == "link") {
    return PercentPassback("<a href='" + common::HtmlEscape(passback.DestinationUrl) +
                           "' target='_blank'><img src='" + common::HtmlEscape(text) +
                           "' alt='' title='' border='0' /></a>");
  }
  return text;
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
  if (ctx.Adunit_type == "VideoVast" || ctx.VastRetry_Enable == "yes") {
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

  VideoSlotConfig config;
  config.suffix = t;
  config.container = ctx.Viewable_Tagid;
  config.box = "rm_videowrapper_" + t;
  config.player = settings.player_path;
  config.base = settings.file_commonpath;
  config.tag = ctx.Tag_id;
  config.requestId = ctx.Request_Id;
  config.priority = ctx.MultiAdformatPriority;
  config.priorityNext = ctx.Priority_Next;
  config.nextPriority = ctx.Priority_Level < ctx.Priority_Next;
  config.endOfAd = std::string(EndOfAdName(variant));
  config.retries = tpl.VastRetry;
  config.context = PlayerContext(ctx.Temp_Generation.Template_type);
  config.replay = tpl.PlayerInterface.ReplayButton && ctx.Tag_Generation.Tag_Type == "2";
  config.videoSource = structure::ContentVideoSource(
      ctx.Tag_Generation.Tag_Type, ctx.Temp_Generation.Inline_Content, settings.video_source);
  config.vastXml = inline_vast;
  if (variant == EndOfAd::kRetryWithPrebid && tpl.TempPassback.DFP.DFP)
    config.gpt = GptSlot{tpl.TempPassback.DFP.Slot_id, tpl.TempPassback.DFP.Div_id};
  config.ad = std::move(description);

  // The container and the player's box as the page has always had them;
  // the runtime fills the box.
  std::string html = "<div id='main_div_" + t + "'>";
  html += "<div class='rm_videowrapper_" + t + "' id='rm_videowrapper_" + t +
          "' style='width:" + std::to_string(tpl.MaxWidth) + "px;height:" + std::to_string(tpl.MinWidth) +
          "px;'></div>";
  html += VideoSlotCall(config, settings.file_commonpath);
  html += "</div>";
  ctx.Html = std::move(html);
}

std::string VideoSlotCall(const VideoSlotConfig& config, std::string_view common_path) {
  return RuntimeScriptTag(common_path) + RuntimeCall("video", RuntimeConfigJson(config));
}

}  // namespace addelivery::ad
