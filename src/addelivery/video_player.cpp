#include "addelivery/video_player.h"

#include <cstdint>
#include <string>

#include "addelivery/structure/inline_content.h"
#include "addelivery/structure/template_settings.h"
#include "common/console.h"
#include "common/html.h"
#include "common/js_escape.h"
#include "common/json_binding.h"
#include "common/url.h"
#include "configuration/settings.h"

namespace addelivery {

namespace {

std::string Quoted(std::string_view text) { return "'" + common::JsEscape(text) + "'"; }
std::string Bool(bool value) { return value ? "true" : "false"; }
std::string WebUrlOrEmpty(std::string_view url) { return common::IsWebUrl(url) ? std::string(url) : ""; }

std::int64_t Threshold(const structure::PlayerMode& mode) {
  if (!mode.PlayOnview) return 0;
  return mode.InView != 0 ? mode.InView : mode.PlayModeView;
}

std::string PlaybackMethod(const structure::Outstream_Template& t) {
  const auto& mode = t.PlayerMode;
  const bool floating = mode.PlayerMode == "2" || mode.PlayerMode == "3";
  if (floating && (mode.FloatType == "impression" || mode.FloatType == "bottom" || mode.PlayerMode == "3"))
    return t.AutoPlay ? "autoplay_muted" : "mouseover";
  if (mode.PlayOnview) return "autoplay";
  return t.AutoPlay ? "autoplay_muted" : "mouseover";
}

std::string Options(const structure::Outstream_Template& t, std::string_view player_id,
                    std::string_view content_video, std::string_view video_url) {
  const auto& mode = t.PlayerMode;
  const auto& logo = t.LogoVideo;
  const std::string position = "bottom-" + (mode.Location.empty() ? std::string("left") : mode.Location);
  std::string o = "{";
  o += "playerId: " + Quoted(player_id) + ",";
  o += " sources: [{src: " + Quoted(content_video) + ", type: 'video/mp4'}],";
  o += " logo: {image: " + Quoted(WebUrlOrEmpty(logo.LogoLink)) +
       ", url: " + Quoted(WebUrlOrEmpty(logo.LogoClickthrough)) +
       ", position: 'top-left', enabled: " + Bool(logo.LogoVideo) +
       ", width: " + Quoted(std::to_string(logo.LogoWidth)) +
       ", height: " + Quoted(std::to_string(logo.LogoHeight)) + ", offsetH: 0, offsetV: 0, opacity: 1},";
  o += " threshold: " + std::to_string(Threshold(mode)) + ",";
  o += " context: 'outstream', nonViewableBehavior: true,";
  o += " sideStream: {enabled: " + Bool(mode.PlayerMode == "2" || mode.PlayerMode == "3") +
       ", returnToPage: " + Bool(mode.PlayerMode == "2") + ", position: " + Quoted(position) +
       ", width: " + Quoted(mode.SideViewWidth.empty() ? "200" : mode.SideViewWidth) +
       ", height: " + Quoted(mode.SideViewHeight.empty() ? "140" : mode.SideViewHeight) +
       ", offsetL: " + Quoted(std::to_string(mode.LeftMargin)) +
       ", offsetR: " + Quoted(std::to_string(mode.RightMargin)) +
       ", offsetB: " + Quoted(std::to_string(mode.BottomMargin)) + "},";
  o += " width: " + std::to_string(t.MaxWidth) + ", height: " + std::to_string(t.MinWidth) + ",";
  o += " Ui: {enabled: true, closeButton: " + Bool(t.PlayerInterface.CloseButton) +
       ", replayButton: " + Bool(t.PlayerInterface.ReplayButton) +
       ", playBigButton: false, allowFullscreen: false},";
  o += " playbackMethod: " + Quoted(PlaybackMethod(t)) + ",";
  o += " inIframe: " + Bool(t.InIframe) + ", isIbh: false,";
  o += " ads: {adTagUrl: " + Quoted(WebUrlOrEmpty(video_url)) + ", showSkipButton: " + Bool(t.Skip.Skip) +
       ", skipButtonLocation: 'bottom-right', skipOffSet: " + std::to_string(t.Skip.SkipTime) +
       ", skipText: 'Skip %%TIME%% ..', skipButtonText: " + Quoted(t.Skip.SkipText) +
       ", style: {zIndex: 1}, viewableEventTime: 5}";
  o += "}";
  return o;
}

}  // namespace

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

  const std::string content_video = structure::ContentVideoSource(
      ctx.Tag_Generation.Tag_Type, ctx.Temp_Generation.Inline_Content, options.video_source);
  const std::string player_id = "rm_videowrapper_" + suffix;
  const std::string player_path = common::HtmlEscape(options.player_path);

  std::string out = "<div class='" + player_id + "' id='" + player_id + "'></div>";
  out += "<link rel='stylesheet' href='" + player_path + "/tovira-player.css'>";
  out += "<script src='" + player_path + "/tovira-player.js'></script>";
  out += "<script src='" + common::HtmlEscape(options.script_jquery) + "'></script>";
  out += "<script>var adsParams" + suffix + " = " + Options(settings, player_id, content_video, video_url) +
         "; var player = toVira.load(adsParams" + suffix + ");</script>";
  return out;
}

std::string VideoPlayer(structure::ToviraOutput& ctx, std::string_view video_url) {
  const configuration::Settings& settings = configuration::Current();
  VideoPlayerOptions options;
  options.player_path = settings.player_path;
  options.video_source = settings.video_source;
  options.script_jquery = settings.script_jquery;
  return VideoPlayer(ctx, video_url, options);
}

}  // namespace addelivery
