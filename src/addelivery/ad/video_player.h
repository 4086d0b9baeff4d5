#pragma once

// Pure builder of the video player markup: the platform's web player on a
// VAST source, configured from the template settings, reporting to this
// server and to the ad's own trackers, with the page script that decides
// what happens when the ad ends or fails. For "VideoVast" ad units and VAST
// retries it writes the JSON description of the same player instead.

#include <span>
#include <string>
#include <string_view>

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
  std::string library_path;     // where Tovira.js is served
  std::string file_commonpath;  // this server's public base address, ending in "/"
  std::string video_source;     // the default content video
  std::string script_jquery;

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

// The passback text of the player: the template's passback (or its Google
// Publisher Tag block), percent-encoded as a path segment.
std::string VideoPassbackText(const structure::Outstream_Template& tpl, const structure::ToviraOutput& ctx);

// The playback method of the player's options.
std::string PlaybackMethod(const structure::Outstream_Template& tpl);

// Which end-of-ad behaviour the page runs.
enum class EndOfAd { kPlain, kVastRetry, kRetryWithPrebid };
EndOfAd EndOfAdVariant(const structure::Outstream_Template& tpl, const structure::ToviraOutput& ctx);

// Writes ctx.Html (markup or the JSON description), Autorefreshrand,
// Viewable_Tagid and Video_Temp.
void VideoJsPlayer(structure::ToviraOutput& ctx, const VideoAd& ad, std::string_view tracker_entries,
                   const PlayerSettings& settings, common::RandomSource& random = common::SystemRandom());

}  // namespace addelivery::ad
