#pragma once

// The Prebid video page: a Prebid.js auction for one video ad unit in the
// visitor's browser whose winner plays in the platform's outstream player,
// and the refresh cycle that plays further ads in the same box, up to the
// template's retry budget, after each ad ends.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "addelivery/structure/template_settings.h"
#include "addelivery/structure/tovira_output.h"
#include "common/random.h"
#include "configuration/settings_fwd.h"

namespace addelivery::adrtb {

// The process-wide auction token of video pages (10 hexadecimal digits):
// drawn once at start-up, read by every page, so all video pages a process
// writes name their options and winning-bid list alike.
void InitPageToken(common::RandomSource& random = common::SystemRandom());
const std::string& PageToken();

// Which end-of-ad script a page gets: the refresh form when the template
// has a retry budget and is not instream, else the plain form (and then no
// passback refresh).
enum class EndOfAdForm { kPlain, kRefresh };
EndOfAdForm ChooseEndOfAdForm(std::int64_t vast_retry, std::string_view template_type);

// The values the page's scripts are built from. Texts are raw; the builders
// escape them for the script.
struct PrebidVideoValues {
  std::string token;       // T: element token; the box and ad unit are "Prebid_" T
  std::string page_token;  // R: PageToken()
  std::string tag_id;
  std::int64_t budget = 0;  // the template's vastRetry
  EndOfAdForm form = EndOfAdForm::kPlain;
  std::string common_path;  // file_commonpath, ending in "/"
  std::string library_path;
  std::string player_path;
  std::string script_jquery;
  std::string script_gpt;
  std::string video_source;
  structure::Outstream_Template settings;  // after the size defaults
  std::string template_type;
  std::string tag_type;
  std::string seller_domain;
  std::string seller_id;
  std::string bids_json;    // the Bids list as JSON text
  std::string trackers;     // the tracker entries, joined
  std::string passback;     // the passback text, not yet encoded
  std::string dfp_refresh;  // the GPT refresh command, empty without a DFP passback
  std::string cors_domain;
  std::string request_id;
  bool with_library = true;      // Is_Libload is not "no"
  bool loose_pbjs = false;       // Impcap "yes": pbjs assigned, not declared
  bool prebid_priority = false;  // the next-priority variant
};

// The three scripts of the refresh cycle. `p` is the passback refresh
// script's own suffix.
std::string EndOfAdScript(const PrebidVideoValues& v);
std::string PassbackRefreshScript(const PrebidVideoValues& v, std::string_view p);

// The page fragment: the asynchronous variant, or the next-priority one.
std::string PrebidVideoPage(const PrebidVideoValues& v, std::string_view passback_suffix);

// The JSON answer a refresh's "/VideoVast" call receives: the template
// settings (with the unencoded passback in Passback.url), the bidder list as
// a JSON string, the request id and the tracker entries. Empty when it
// cannot be encoded.
std::string VideoVastAnswer(const PrebidVideoValues& v);

// The passback text a video page carries, from the template's passback
// (Passback.url), by its kind; `dfp_delivery` is the context's DFP_Delivery.
std::string VideoPagePassback(const structure::TempPassback& passback, std::string_view adunit_type,
                              std::string_view dfp_delivery, std::string_view token);

// The GPT command that refreshes the template's DFP slot and remembers a
// filled slot under "DFP_Delivery_" + token.
std::string DfpRefreshCommand(const structure::DFP& dfp, std::string_view token);

// The page's values from the context and the settings: the element token
// (drawn into Autorefreshrand when empty), the template settings with the
// size defaults (300 by 298, also into Video_Temp), the content video, the
// end-of-ad form, the passback; sets Viewable_Tagid to the player box.
// The bidder list and the trackers are left for the caller.
PrebidVideoValues MakeVideoValues(structure::ToviraOutput& ctx, const configuration::Settings& settings);

// Writes the outcome into the context: "Prebidwon" when the multi-format
// decision already chose the bid, the page for "async" and next-priority
// calls of video tags, the JSON answer for "VideoVast" ad units.
void WritePrebidVideo(structure::ToviraOutput& ctx, const PrebidVideoValues& v,
                      std::string_view passback_suffix);

// What the page needs from outside this package: the bidder list of the
// level's sources (the Prebid bid entries with their tracking addresses)
// and the video tracker entries of the first source and the ad unit.
struct PrebidVideoServices {
  std::function<boost::asio::awaitable<std::string>(structure::ToviraOutputPtr,
                                                    std::vector<structure::AdSourceDetails>, std::string)>
      bidder_list;
  std::function<boost::asio::awaitable<std::string>(structure::ToviraOutputPtr)> trackers;
};

// Writes the page (or "Prebidwon", or the JSON answer for "VideoVast" ad
// units) into the context for the level's Prebid video sources.
boost::asio::awaitable<void> GetPrebidVideoAd(structure::ToviraOutputPtr ctx,
                                              std::vector<structure::AdSourceDetails> sources,
                                              PrebidVideoServices services);

}  // namespace addelivery::adrtb
