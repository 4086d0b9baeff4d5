#pragma once

// Direct and RTB video delivery: the tracking addresses of a video ad, the
// video source it plays and the player markup that VideoJsPlayer writes.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "addelivery/ad/banner_markup.h"
#include "addelivery/ad/video_player.h"
#include "addelivery/adrtb/rtb_response.h"
#include "addelivery/fetching/fetching.h"
#include "addelivery/structure/catalogue.h"
#include "addelivery/structure/tovira_output.h"
#include "common/json_binding.h"

namespace addelivery::ad {

// The landing page and duration of a "V_LINEAR" video, from its Src_Obj.
struct VClickThrough {
  std::string Bidder;
  std::string ClickThrough;
  double Duration = 0;
};
TV_JSON_RECORD(VClickThrough, TV_FIELD(Bidder, "bidder"), TV_FIELD(ClickThrough, "clickthrough"),
               TV_FIELD(Duration, "duration"));

// The outside video file and duration of a "V_LINK" video.
struct VPlatform {
  std::string Bidder;
  std::string Platform_link;
  double Duration = 0;
};
TV_JSON_RECORD(VPlatform, TV_FIELD(Bidder, "bidder"), TV_FIELD(Platform_link, "platform_link"),
               TV_FIELD(Duration, "duration"));

// The outside VAST tag of a "V_VAST" video.
struct VastLink {
  std::string Bidder;
  std::string Vast_link;
};
TV_JSON_RECORD(VastLink, TV_FIELD(Bidder, "bidder"), TV_FIELD(Vast_link, "vast_url"));

// The win notice address of a direct video winner (this server's /Ad_Win).
std::string VideoWinUrl(const structure::AdSourceDetails& winner, const structure::ToviraOutput& ctx,
                        const BannerSettings& settings);

// Everything VideoAdRander hands to the player, and the adapter fields.
// Pure: reads the template settings and Src_Obj, writes nothing.
VideoAd BuildDirectVideo(const structure::AdSourceDetails& winner, const structure::ToviraOutput& ctx,
                         const BannerSettings& settings, const PlayerSettings& player);

// Records the win of a video winner (in-process, in the background).
boost::asio::awaitable<void> WinStats(structure::AdSourceDetails winner, structure::ToviraOutputPtr ctx);

// Delivers a direct video winner: win notice, trackers, player markup,
// Internal_ad and, for "Adapter" ad units, the adapter fields.
boost::asio::awaitable<void> VideoAdRander(structure::AdSourceDetails winner, structure::ToviraOutputPtr ctx,
                                           fetching::Client& client = redisclient::Access());

// The player markup of a winning RTB video answer (which has a first bid),
// with the adapter fields; sets External_ad. Pure.
void RenderRtbVideo(const adrtb::RTBResponse& final, std::string_view tracker_entries,
                    const BannerSettings& settings, const PlayerSettings& player,
                    structure::ToviraOutput& ctx, common::RandomSource& random = common::SystemRandom());

}  // namespace addelivery::ad
