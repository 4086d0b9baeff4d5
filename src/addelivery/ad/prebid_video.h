#pragma once

// The Prebid video page: the player's box "Prebid_" T and one call into the
// page runtime ("prebidVideo", web/runtime/prebid_video.js) with the slot's
// configuration. The runtime runs a Prebid.js auction for one video ad unit
// in the visitor's browser on the runtime's own Prebid.js, plays the winner
// in the platform's player and, while the template's budget lasts, asks
// /VideoVast for further auctions in the same box. For "VideoVast" ad units
// the answer is the JSON a refresh reads instead.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addelivery/ad/page_runtime.h"
#include "addelivery/structure/template_settings.h"
#include "addelivery/structure/tovira_output.h"
#include "common/json_binding.h"
#include "common/json_value.h"
#include "configuration/settings_fwd.h"

namespace addelivery::ad {

// Which end-of-ad behaviour a page gets: a refresh when the template has a
// budget and is not instream, else the plain end (and no passback refresh).
enum class EndOfAdForm { kPlain, kRefresh };
EndOfAdForm ChooseEndOfAdForm(std::int64_t vast_retry, std::string_view template_type);

struct PrebidVideoSettings {
  std::string library_path;  // the runtime's Prebid.js
  std::string player_path;   // tovira-player.js and .css
  std::string common_path;   // file_commonpath
  std::string video_source;  // the default content video
  std::string script_gpt;    // the Google Publisher Tag library, for a GPT passback

  static PrebidVideoSettings From(const configuration::Settings& settings);
};

// The Prebid video slot as the runtime reads it.
struct PrebidVideoConfig {
  std::string suffix;      // T
  common::JsonValue bids;  // the bidder list: MarketPlace, the priority and the bid entries
  std::string passback;    // the passback text, percent-encoded as one path segment
  std::string currency;
  common::JsonValue rates;
  std::string sellerDomain;
  std::string sellerId;
  std::string base;
  std::string prebidUrl;
  std::string loc;
  std::string requestId;
  std::string tag;
  std::string player;
  std::string context;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::string videoSource;
  structure::Outstream_Template tpl;
  std::string trackers;
  bool replay = false;
  bool usePassback = false;
  std::string endOfAd;  // "plain" or "refresh"
  std::int64_t retries = 0;
  bool dfpPassback = false;
  std::optional<GptSlot> gpt;
  bool unescapePassback = true;
  std::string unencoded_passback;  // for the JSON answer; not sent to the page
};
TV_JSON_RECORD(PrebidVideoConfig, TV_FIELD(suffix, "suffix"), TV_FIELD(bids, "bids"),
               TV_FIELD(passback, "passback"), TV_FIELD(currency, "currency"), TV_FIELD(rates, "rates"),
               TV_FIELD(sellerDomain, "sellerDomain"), TV_FIELD(sellerId, "sellerId"), TV_FIELD(base, "base"),
               TV_FIELD(prebidUrl, "prebidUrl"), TV_FIELD(loc, "loc"), TV_FIELD(requestId, "requestId"),
               TV_FIELD(tag, "tag"), TV_FIELD(player, "player"), TV_FIELD(context, "context"),
               TV_FIELD(width, "width"), TV_FIELD(height, "height"), TV_FIELD(videoSource, "videoSource"),
               TV_FIELD(tpl, "template"), TV_FIELD(trackers, "trackers"), TV_FIELD(replay, "replay"),
               TV_FIELD(usePassback, "usePassback"), TV_FIELD(endOfAd, "endOfAd"),
               TV_FIELD(retries, "retries"), TV_FIELD(dfpPassback, "dfpPassback"),
               TV_FIELD(gpt, "gpt", common::kOmitEmpty), TV_FIELD(unescapePassback, "unescapePassback"));

// The passback text a video page carries, from the template's passback by
// its kind (its GPT slot when it has one and, outside "VideoVast" units,
// the slot has delivered); `dfp_delivery` is the context's DFP_Delivery.
std::string VideoPagePassback(const structure::TempPassback& passback, std::string_view adunit_type,
                              std::string_view dfp_delivery);

// The slot's configuration from the context (T drawn into Autorefreshrand
// when empty; the size defaults 300 by 298 into Video_Temp; Viewable_Tagid
// set to the player box), the level's bidder list, the tracker entries and
// the rates.
PrebidVideoConfig PrebidVideoPageConfig(structure::ToviraOutput& ctx, common::JsonValue bidders,
                                        std::string trackers, common::JsonValue rates,
                                        const PrebidVideoSettings& settings);

// The page fragment: the player's box and its sibling elements (only when
// the page does not have them yet: Is_Libload not "no" and not the next
// priority's answer), the runtime's script and the slot's call.
std::string PrebidVideoPage(const PrebidVideoConfig& config, const structure::ToviraOutput& ctx,
                            std::string_view common_path);

// The JSON answer a refresh's /VideoVast call receives: the template
// settings (with the unencoded passback in Passback.url), the bidder list as
// a JSON text holding a one-element list, the request id and the tracker
// entries. Empty when it cannot be encoded.
std::string VideoVastAnswer(const PrebidVideoConfig& config);

// Writes the outcome into the context: "Prebidwon" when the multi-format
// decision already chose the bid, the page for "async" and next-priority
// calls of video tags, the JSON answer for "VideoVast" ad units.
void WritePrebidVideo(structure::ToviraOutput& ctx, const PrebidVideoConfig& config,
                      std::string_view common_path);

// What the page needs from the catalogue: the bidder list of the level's
// sources (their bid entries with the tracking addresses), the video tracker
// entries of the first source and the ad unit, and the rates.
struct PrebidVideoServices {
  std::function<boost::asio::awaitable<common::JsonValue>(
      structure::ToviraOutputPtr, std::vector<structure::AdSourceDetails>, std::string)>
      bidder_list;
  std::function<boost::asio::awaitable<std::string>(structure::ToviraOutputPtr)> trackers;
  std::function<boost::asio::awaitable<common::JsonValue>()> rates;
};

boost::asio::awaitable<void> GetPrebidVideoAd(structure::ToviraOutputPtr ctx,
                                              std::vector<structure::AdSourceDetails> sources,
                                              PrebidVideoServices services);

}  // namespace addelivery::ad
