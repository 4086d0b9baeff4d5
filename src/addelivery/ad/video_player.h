#pragma once

// Pure builder of the video player markup: the platform's web player on a
// VAST source, configured from the template settings, reporting to this
// server and to the ad's own trackers, with the page script that decides
// what happens when the ad ends or fails. For "VideoVast" ad units and VAST
// retries it writes the JSON description of the same player instead.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "addelivery/ad/page_runtime.h"
#include "addelivery/structure/catalogue.h"
#include "addelivery/structure/tovira_output.h"
#include "common/json_binding.h"
#include "common/random.h"
#include "configuration/settings_fwd.h"

namespace addelivery::ad {

// The JSON description of a player, read back by the retry script.
struct VideoVast {
  structure::Outstream_Template Template_Settings;
  std::string Vast_URL;
  std::string Click_URL;
  std::string Impression_URL;
  std::string ViewableImp_URL;
  std::string Event_URL;
  std::string ThirdPartyTrackers;
  std::string Deliveryadtype;
  std::string Adtype;
  std::string Viewimpression;
};
TV_JSON_RECORD(VideoVast, TV_FIELD(Template_Settings, "template_settings"), TV_FIELD(Vast_URL, "vast_url"),
               TV_FIELD(Click_URL, "click_url"), TV_FIELD(Impression_URL, "imp_url"),
               TV_FIELD(ViewableImp_URL, "viewable_url"), TV_FIELD(Event_URL, "event_url"),
               TV_FIELD(ThirdPartyTrackers, "third_part_trackers"),
               TV_FIELD(Deliveryadtype, "deliveryadtype"), TV_FIELD(Adtype, "adtype"),
               TV_FIELD(Viewimpression, "viewimpression"));

// The settings the player markup reads.
struct PlayerSettings {
  std::string player_path;      // where tovira-player.js and .css are served
  std::string file_commonpath;  // this server's public base address, ending in "/"
  std::string video_source;     // the default content video

  static PlayerSettings From(const configuration::Settings& settings);
};

enum class DeliveredType { kDirect, kRtb };

// What one video ad hands to the player.
struct VideoAd {
  std::string adsource_id;
  std::string video;  // the VAST address ("Direct") or the bid's VAST XML ("RTB")
  std::string click_url;
  std::string adtype;  // the source's Adtype, "rtbvast" for RTB
  std::string viewable_url;
  std::string impression_url;
  std::string event_url;  // receives "&event=" + name from the player
  std::string view5s_url;
  DeliveredType delivered = DeliveredType::kDirect;
};

// The tracker entries of the ad source's and the ad unit's video trackers:
// "_3rd_<kind>_<event>: [\"src\", ...]," per event and kind, ad source
// first, the last entry of each list for an event and kind winning. Each
// source is a string literal that is valid both as JSON and inside an
// inline script, with "]" escaped so that readers may split at "],".
std::string VideoTrackerEntries(std::span<const structure::Tracker_Data> adsource,
                                std::span<const structure::Tracker_Data> adunit);

// The passback markup of a publisher's Google Publisher Tag slot: its
// element, with a script that refreshes the slot.
std::string GptPassbackBlock(const structure::DFP& dfp);

// The passback text of the player: the template's passback (or its Google
// Publisher Tag block), percent-encoded as a path segment.
std::string VideoPassbackText(const structure::Outstream_Template& tpl, const structure::ToviraOutput& ctx);

// Which end-of-ad behaviour the page runs.
enum class EndOfAd { kPlain, kVastRetry, kRetryWithPrebid };
EndOfAd EndOfAdVariant(const structure::Outstream_Template& tpl, const structure::ToviraOutput& ctx);

// What the page runtime's video slot is given: the slot's elements and
// addresses, what follows the ad, and the ad itself as its JSON description.
struct VideoSlotConfig {
  std::string suffix;     // the element token
  std::string container;  // the slot's element (Viewable_Tagid)
  std::string box;        // the player's box
  std::string player;     // where the player's files are served
  std::string base;       // this server's public base address
  std::string tag;
  std::string requestId;
  std::int64_t priority = 0;
  std::int64_t priorityNext = 0;
  bool nextPriority = false;
  std::string endOfAd;  // "plain", "vastRetry", "retryWithPrebid" or "none"
  std::int64_t retries = 0;
  std::string context;
  bool replay = false;
  bool bare = false;  // the outstream page's player: no tracking, nothing after the ad
  std::string videoSource;
  std::string vastXml;  // an RTB bid's VAST document
  std::optional<GptSlot> gpt;
  VideoVast ad;
};
TV_JSON_RECORD(VideoSlotConfig, TV_FIELD(suffix, "suffix"), TV_FIELD(container, "container"),
               TV_FIELD(box, "box"), TV_FIELD(player, "player"), TV_FIELD(base, "base"), TV_FIELD(tag, "tag"),
               TV_FIELD(requestId, "requestId"), TV_FIELD(priority, "priority"),
               TV_FIELD(priorityNext, "priorityNext"), TV_FIELD(nextPriority, "nextPriority"),
               TV_FIELD(endOfAd, "endOfAd"), TV_FIELD(retries, "retries"), TV_FIELD(context, "context"),
               TV_FIELD(replay, "replay"), TV_FIELD(bare, "bare"), TV_FIELD(videoSource, "videoSource"),
               TV_FIELD(vastXml, "vastXml", common::kOmitEmpty), TV_FIELD(gpt, "gpt", common::kOmitEmpty),
               TV_FIELD(ad, "ad"));

// The runtime's script element and the slot's one call.
std::string VideoSlotCall(const VideoSlotConfig& config, std::string_view common_path);

// Writes ctx.Html (markup or the JSON description), Autorefreshrand,
// Viewable_Tagid and Video_Temp.
void VideoJsPlayer(structure::ToviraOutput& ctx, const VideoAd& ad, std::string_view tracker_entries,
                   const PlayerSettings& settings, common::RandomSource& random = common::SystemRandom());

}  // namespace addelivery::ad
