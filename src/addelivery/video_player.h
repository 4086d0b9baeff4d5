#pragma once

#include <string>
#include <string_view>

#include "addelivery/structure/tovira_output.h"
#include "common/random.h"

// The outstream player page: one VAST address played in the platform's web
// player through the page runtime, without tracking, passback or end-of-ad
// handling. It plays the template's passback when a video bid delivered
// nothing.
namespace addelivery {

struct VideoPlayerOptions {
  std::string player_path;   // where tovira-player.js and .css are served
  std::string video_source;  // the default content video
  std::string common_path;   // this server's public base address, where the page runtime is served
  // Draws the fragment's element suffix.
  common::RandomSource* random = &common::SystemRandom();
};

// The fragment for `video_url`, sized and configured by the tag template's
// outstream settings; sets ctx.Video_Temp to the player size. A VAST
// address that is not an absolute http(s) URL is left out, so the player
// reports a failed ad rather than following it.
std::string VideoPlayer(structure::ToviraOutput& ctx, std::string_view video_url,
                        const VideoPlayerOptions& options);

// The same with the installed settings.
std::string VideoPlayer(structure::ToviraOutput& ctx, std::string_view video_url);

}  // namespace addelivery
