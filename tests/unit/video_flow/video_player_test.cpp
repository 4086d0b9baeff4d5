#include "addelivery/video_player.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_binding.h"
#include "run_node.h"

namespace {

using addelivery::VideoPlayer;
using addelivery::VideoPlayerOptions;
using addelivery::structure::ToviraOutput;

// What the page hands the player, as the player reads it.
struct Source {
  std::string src;
  std::string type;
};
TV_JSON_RECORD(Source, TV_FIELD(src, "src"), TV_FIELD(type, "type"));
struct Logo {
  std::string image;
  std::string url;
  std::string width;
};
TV_JSON_RECORD(Logo, TV_FIELD(image, "image"), TV_FIELD(url, "url"), TV_FIELD(width, "width"));
struct SideStream {
  bool enabled = false;
  bool returnToPage = false;
  std::string position;
  std::string width;
  std::string height;
  std::string offsetB;
};
TV_JSON_RECORD(SideStream, TV_FIELD(enabled, "enabled"), TV_FIELD(returnToPage, "returnToPage"),
               TV_FIELD(position, "position"), TV_FIELD(width, "width"), TV_FIELD(height, "height"),
               TV_FIELD(offsetB, "offsetB"));
struct Ads {
  std::string adTagUrl;
  std::string skipButtonText;
  std::int64_t skipOffSet = 0;
  bool showSkipButton = false;
};
TV_JSON_RECORD(Ads, TV_FIELD(adTagUrl, "adTagUrl"), TV_FIELD(skipButtonText, "skipButtonText"),
               TV_FIELD(skipOffSet, "skipOffSet"), TV_FIELD(showSkipButton, "showSkipButton"));
struct Ui {
  bool replayButton = false;
};
TV_JSON_RECORD(Ui, TV_FIELD(replayButton, "replayButton"));
struct PlayerOptions {
  std::string playerId;
  std::vector<Source> sources;
  Logo logo;
  std::int64_t threshold = -1;
  std::string context;
  bool nonViewableBehavior = false;
  SideStream sideStream;
  std::int64_t width = 0;
  std::int64_t height = 0;
  Ui ui;
  std::string playbackMethod;
  Ads ads;
};
TV_JSON_RECORD(PlayerOptions, TV_FIELD(playerId, "playerId"), TV_FIELD(sources, "sources"),
               TV_FIELD(logo, "logo"), TV_FIELD(threshold, "threshold"), TV_FIELD(context, "context"),
               TV_FIELD(nonViewableBehavior, "nonViewableBehavior"), TV_FIELD(sideStream, "sideStream"),
               TV_FIELD(width, "width"), TV_FIELD(height, "height"), TV_FIELD(ui, "Ui"),
               TV_FIELD(playbackMethod, "playbackMethod"), TV_FIELD(ads, "ads"));

struct Fixture {
  common::SeededRandom random{11};
  VideoPlayerOptions options;
  Fixture() {
    options.player_path = "https://cdn.example/player";
    options.video_source = "https://cdn.example/content.mp4";
    options.common_path = "https://ads.example/";
    options.random = &random;
  }
};

ToviraOutput Outstream(const std::string& settings) {
  ToviraOutput ctx;
  ctx.Temp_Generation.Template_type = "3";
  ctx.Temp_Generation.Settings = settings;
  ctx.Tag_Generation.Tag_Type = "3";
  return ctx;
}

// Runs the fragment's inline script and then the page runtime (its
// namespace and video slot, from web/runtime) with a player loader that
// prints the options it is given; fails the test when the script does not
// run.
PlayerOptions RunPage(const std::string& fragment) {
  const std::string runtime = "file://" TOVIRA_WEB_RUNTIME;
  const auto run = testing_node::RunNode(
      "global.window = global;\n"
      "window.document = {getElementById: (id) => ({id, style: {}, innerHTML: ''})};\n"
      "window.toVira = {load: function (o) { process.stdout.write(JSON.stringify(o));"
      " return {on() {}, dispose() {}}; }};\n" +
      testing_node::InlineScripts(fragment) + "\nPromise.all([import('" + runtime +
      "/namespace.js'), import('" + runtime +
      "/video.js')])"
      ".then(([ns, slot]) => ns.install(window, {video: slot.video}))"
      ".catch((e) => { console.error(e); process.exit(1); });\n");
  EXPECT_EQ(run.status, 0) << run.out << "\n" << fragment;
  PlayerOptions options;
  EXPECT_EQ(common::DecodeJson(run.out, options), "") << run.out;
  return options;
}

TEST(VideoPlayer, DefaultsAndFragmentShape) {
  Fixture f;
  ToviraOutput ctx = Outstream("");
  const std::string html = VideoPlayer(ctx, "https://vast.example/tag?a=1&b=2", f.options);
  const PlayerOptions o = RunPage(html);
  EXPECT_EQ(ctx.Video_Temp.Width, 300);
  EXPECT_EQ(ctx.Video_Temp.Height, 300);
  EXPECT_EQ(o.width, 300);
  EXPECT_EQ(o.height, 300);
  EXPECT_EQ(o.context, "outstream");
  EXPECT_TRUE(o.nonViewableBehavior);
  EXPECT_EQ(o.threshold, 0);
  EXPECT_EQ(o.playbackMethod, "mouseover");
  EXPECT_EQ(o.ads.adTagUrl, "https://vast.example/tag?a=1&b=2");
  ASSERT_EQ(o.sources.size(), 1u);
  EXPECT_EQ(o.sources[0].src, "https://cdn.example/content.mp4");
  EXPECT_EQ(o.sources[0].type, "video/mp4");
  EXPECT_EQ(o.sideStream.position, "bottom-left");
  EXPECT_EQ(o.sideStream.width, "200");
  EXPECT_EQ(o.sideStream.height, "140");
  EXPECT_FALSE(o.sideStream.enabled);

  // The box the player fills carries the options' id as id and class; the
  // runtime fetches the player's files from the player's folder, never the
  // loader script.
  const std::string box = "<div class='" + o.playerId + "' id='" + o.playerId + "'></div>";
  EXPECT_EQ(html.rfind(box, 0), 0u) << html;
  EXPECT_NE(html.find("\"player\":\"https://cdn.example/player\""), std::string::npos) << html;
  EXPECT_EQ(html.find("Tovira.js"), std::string::npos);
}

TEST(VideoPlayer, ThresholdAndPlaybackRules) {
  const struct {
    const char* player_mode;
    const char* expect_method;
    std::int64_t expect_threshold;
    bool autoplay;
  } cases[] = {
      // The in-view share, else the play-mode share (which may be 0): the
      // same rules as every other video slot.
      {R"({"playOnview":true,"inView":0,"playModeView":0})", "autoplay", 0, false},
      {R"({"playOnview":true,"inView":0,"playModeView":40})", "autoplay", 40, false},
      {R"({"playOnview":true,"inView":20,"playModeView":40})", "autoplay", 20, false},
      {R"({"playOnview":false,"inView":30})", "autoplay_muted", 30, true},
      {R"({"playerMode":"2","floatType":"impression"})", "autoplay", 0, true},
      {R"({"playerMode":"2","floatType":"bottom"})", "mouseover2", 0, false},
      {R"({"playerMode":"3","floatType":""})", "mouseover", 0, false},
      {R"({"playerMode":"3","floatType":"","playOnview":true})", "autoplay_muted", 0, true},
      {R"({"playerMode":"2","floatType":"other","playOnview":true})", "autoplay", 0, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    ToviraOutput ctx = Outstream(std::string("{\"autoPlay\":") + (c.autoplay ? "true" : "false") +
                                 ",\"playerMode\":" + c.player_mode + "}");
    const PlayerOptions o = RunPage(VideoPlayer(ctx, "https://vast.example/v", f.options));
    EXPECT_EQ(o.playbackMethod, c.expect_method) << c.player_mode;
    EXPECT_EQ(o.threshold, c.expect_threshold) << c.player_mode;
  }
}

TEST(VideoPlayer, SideStreamSizeAndReplayFromSettings) {
  Fixture f;
  ToviraOutput ctx =
      Outstream(R"({"maxWidth":640,"minHeight":360,"playerMode":{"playerMode":"2","location":"right",
      "sideviewWidth":"320","sideviewHeight":"180","bottomMargin":12},"playerInterface":{"replayButton":true},
      "skip":{"skip":true,"skip_time":5,"skip_text":"Skip ad"}})");
  ctx.Tag_Generation.Tag_Type = "3";  // the replay button does not depend on the tag type here
  const PlayerOptions o = RunPage(VideoPlayer(ctx, "https://vast.example/v", f.options));
  EXPECT_EQ(ctx.Video_Temp.Width, 640);
  EXPECT_EQ(ctx.Video_Temp.Height, 360);
  EXPECT_TRUE(o.sideStream.enabled);
  EXPECT_TRUE(o.sideStream.returnToPage);
  EXPECT_EQ(o.sideStream.position, "bottom-right");
  EXPECT_EQ(o.sideStream.width, "320");
  EXPECT_EQ(o.sideStream.height, "180");
  EXPECT_EQ(o.sideStream.offsetB, "12");
  EXPECT_TRUE(o.ui.replayButton);
  EXPECT_TRUE(o.ads.showSkipButton);
  EXPECT_EQ(o.ads.skipOffSet, 5);
  EXPECT_EQ(o.ads.skipButtonText, "Skip ad");
}

TEST(VideoPlayer, HostileValuesStayData) {
  Fixture f;
  const std::string nasty = "x'\"</script><script>window.pwned=1</script>\xE2\x80\xA8\xE2\x80\xA9\\";
  ToviraOutput ctx = Outstream(
      R"j({"skip":{"skip_text":"x'\"</script><script>window.pwned=1</script>\u2028\u2029\\"},)j"
      R"j("playerMode":{"location":"x'\"</script><script>window.pwned=1</script>\u2028\u2029\\"},)j"
      R"j("LogoVideo":{"logoLink":"javascript:alert(1)","logoClickthrough":"https://brand.example/?q='x'"}})j");
  const std::string url = "https://vast.example/v?q=" + nasty;
  const std::string html = VideoPlayer(ctx, url, f.options);
  const PlayerOptions o = RunPage(html);
  EXPECT_EQ(o.ads.skipButtonText, nasty);
  EXPECT_EQ(o.sideStream.position, "bottom-" + nasty);
  EXPECT_EQ(o.logo.image, "");  // not a web address
  EXPECT_EQ(o.logo.url, "https://brand.example/?q='x'");
  EXPECT_EQ(o.ads.adTagUrl, "");  // control characters: not a web address
  // Exactly the fragment's own script element: the runtime's call.
  std::size_t closes = 0;
  for (std::size_t at = 0; (at = html.find("</script", at)) != std::string::npos; ++at) ++closes;
  EXPECT_EQ(closes, 1u) << html;

  ToviraOutput quoted = Outstream("");
  const std::string quoted_url = "https://vast.example/v?q='\"</script>";
  EXPECT_EQ(RunPage(VideoPlayer(quoted, quoted_url, f.options)).ads.adTagUrl, quoted_url);
  ToviraOutput script_url = Outstream("");
  EXPECT_EQ(RunPage(VideoPlayer(script_url, "javascript:alert(1)//https://x", f.options)).ads.adTagUrl, "");
}

TEST(VideoPlayer, InstreamContentVideo) {
  const struct {
    const char* tag_type;
    const char* inline_content;
    const char* expected;
  } cases[] = {
      {"2", R"([{"video_url":"https://pub.example/own.mp4"},{"video_url":"https://pub.example/b.mp4"}])",
       "https://pub.example/own.mp4"},
      {"3", R"([{"video_url":"https://pub.example/own.mp4"}])", "https://cdn.example/content.mp4"},
      {"2", "[]", "https://cdn.example/content.mp4"},
      {"2", "not json", "https://cdn.example/content.mp4"},
      {"2", R"j([{"video_url":"javascript:alert(1)"}])j", "https://cdn.example/content.mp4"},
  };
  for (const auto& c : cases) {
    Fixture f;
    ToviraOutput ctx = Outstream("{}");
    ctx.Tag_Generation.Tag_Type = c.tag_type;
    ctx.Temp_Generation.Inline_Content = c.inline_content;
    const PlayerOptions o = RunPage(VideoPlayer(ctx, "https://vast.example/v", f.options));
    ASSERT_EQ(o.sources.size(), 1u);
    EXPECT_EQ(o.sources[0].src, c.expected) << c.tag_type << " " << c.inline_content;
  }
}

}  // namespace
