#include "addelivery/video_player.h"

#include <string>

#include "addelivery/ad/video_player.h"
#include "addelivery/structure/inline_content.h"
#include "addelivery/structure/template_settings.h"
#include "common/console.h"
#include "common/json_binding.h"
#include "common/url.h"
#include "configuration/settings.h"

namespace addelivery {

std::string VideoPlayer(structure::ToviraOutput& ctx, std::string_view video_url,
                        const VideoPlayerOptions& options) {
  const std::string suffix = common::RandNumber(5, *options.random);
  structure::Outstream_Template settings;
  if (std::string error = common::DecodeJson(ctx.Temp_Generation.Settings, settings); !error.empty())
    common::Warn(error);
  if (settings.MaxWidth == 0) settings.MaxWidth = 300;
  if (settings.MinWidth == 0) settings.MinWidth = 300;
  ctx.Video_Temp.Width = settings.MaxWidth;
  ctx.Video_Temp.Height = settings.MinWidth;

  ad::VideoSlotConfig config;
  config.suffix = suffix;
  config.box = "rm_videowrapper_" + suffix;
  config.container = config.box;
  config.player = options.player_path;
  config.base = options.common_path;
  config.endOfAd = "none";
  config.context = "outstream";
  config.replay = settings.PlayerInterface.ReplayButton;
  config.bare = true;
  config.videoSource = structure::ContentVideoSource(
      ctx.Tag_Generation.Tag_Type, ctx.Temp_Generation.Inline_Content, options.video_source);
  config.ad.Template_Settings = settings;
  config.ad.Deliveryadtype = "Direct";
  // Only a web address is played: anything else makes the player report a
  // failed ad rather than follow it.
  config.ad.Vast_URL = common::IsWebUrl(video_url) ? std::string(video_url) : std::string();

  return "<div class='" + config.box + "' id='" + config.box + "'></div>" +
         ad::VideoSlotCall(config, options.common_path);
}

std::string VideoPlayer(structure::ToviraOutput& ctx, std::string_view video_url) {
  const configuration::Settings& settings = configuration::Current();
  VideoPlayerOptions options;
  options.player_path = settings.player_path;
  options.video_source = settings.video_source;
  options.common_path = settings.file_commonpath;
  return VideoPlayer(ctx, video_url, options);
}

}  // namespace addelivery
