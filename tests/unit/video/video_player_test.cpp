// The video player markup: sizes, play modes, tracker entries, the JSON
// description, direct and RTB sources, passbacks and the end-of-ad
// behaviour. Every slot configuration is run in node through the page
// runtime's video slot against a stand-in player, so the options are
// checked as the page would see them.

#include "addelivery/ad/video_player.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json_binding.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using addelivery::ad::DeliveredType;
using addelivery::ad::EndOfAd;
using addelivery::ad::PlayerSettings;
using addelivery::ad::VideoAd;
using addelivery::ad::VideoVast;
using addelivery::structure::Outstream_Template;
using addelivery::structure::ToviraOutput;
using addelivery::structure::Tracker_Data;

PlayerSettings Settings() {
  return PlayerSettings{"https://cdn.example/player", "https://ads.example/",
                        "https://cdn.example/content.mp4"};
}

ToviraOutput Context(std::string settings_json = "") {
  ToviraOutput ctx;
  ctx.Adunit_type = "async";
  ctx.Autorefreshrand = "tok01";
  ctx.Tag_id = "tag-1";
  ctx.Temp_Generation.Template_type = "3";
  ctx.Temp_Generation.Settings = std::move(settings_json);
  return ctx;
}

VideoAd DirectAd(std::string video = "https://ads.example/VastGen?adunitid=a&video=eA%3D%3D") {
  VideoAd ad;
  ad.adsource_id = "src-1";
  ad.video = std::move(video);
  ad.click_url = "https://ads.example/Click?requestid=r";
  ad.adtype = "V_LINEAR";
  ad.viewable_url = "https://ads.example/Viewable_Imp?req_id=r";
  ad.impression_url = "https://ads.example/Impression?req_id=r";
  ad.event_url = "https://ads.example/Event_Track?req_id=r";
  ad.view5s_url = "https://ads.example/Event_Track?req_id=r&event=5sView";
  return ad;
}

// The slot's configuration: the JSON the markup's one call hands to the
// runtime.
std::string InlineScript(const std::string& html) {
  const std::string open = "push(['video',";
  const auto start = html.find(open);
  const auto end = html.find("]);</script>", start);
  EXPECT_NE(start, std::string::npos) << html;
  EXPECT_NE(end, std::string::npos) << html;
  if (start == std::string::npos || end == std::string::npos) return "{}";
  // Nothing in the values may close the element early: the one closing
  // tag is the call's own.
  EXPECT_EQ(html.find("</script>", start), end + 3) << html;
  EXPECT_EQ(html.find("</script>", end + 4), std::string::npos) << html;
  return html.substr(start + open.size(), end - start - open.size());
}

// Runs the slot in node; the JSON report of run_markup.js.
// With `answer`, every fetch of the page answers with it as JSON.
json::object RunInNode(const std::string& script, const std::vector<std::string>& events = {},
                       const std::string& answer = "") {
  const fs::path dir = fs::temp_directory_path() / ("video_markup_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "config.json";
  std::ofstream(file) << script;
  std::string command;
  if (!answer.empty()) {
    std::ofstream(dir / "answer.json") << answer;
    command = "RUN_MARKUP_ANSWER=" + (dir / "answer.json").string() +
              " RUN_MARKUP_ANSWER_TYPE='application/json; charset=utf-8' ";
  }
  command += "node " + std::string(TOVIRA_RUN_MARKUP) + " " + file.string();
  for (const auto& e : events) command += " " + e;
  command += " 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  fs::remove_all(dir);
  boost::system::error_code ec;
  json::value value = json::parse(output, ec);
  EXPECT_FALSE(ec) << output;
  EXPECT_FALSE(!ec && value.as_object().contains("failure")) << output;
  return ec ? json::object() : value.as_object();
}

std::string Text(const json::value& v) { return std::string(v.as_string()); }

json::object Options(const json::object& report) {
  const auto& loads = report.at("loads").as_array();
  EXPECT_EQ(loads.size(), 1u);
  return loads.empty() ? json::object() : loads[0].as_object();
}

TEST(VideoPlayer, ZeroSizesGiveThe300Player) {
  for (const std::string& settings :
       {std::string(), std::string("not json"), std::string(R"({"maxWidth": 0, "minHeight": 0})")}) {
    ToviraOutput ctx = Context(settings);
    addelivery::ad::VideoJsPlayer(ctx, DirectAd(), "", Settings());
    EXPECT_EQ(ctx.Video_Temp.Width, 300);
    EXPECT_EQ(ctx.Video_Temp.Height, 300);
    EXPECT_NE(ctx.Html.find("id='rm_videowrapper_tok01' style='width:300px;height:300px;'"),
              std::string::npos);
    EXPECT_EQ(ctx.Viewable_Tagid, "main_div_tok01");
    const json::object options = Options(RunInNode(InlineScript(ctx.Html)));
    EXPECT_EQ(options.at("width").as_int64(), 300);
    EXPECT_EQ(options.at("height").as_int64(), 300);
    EXPECT_EQ(Text(options.at("playerId")), "rm_videowrapper_tok01");
    // The default content video when there is no inline content.
    EXPECT_EQ(Text(options.at("sources").as_array()[0].at("src")), "https://cdn.example/content.mp4");
    EXPECT_EQ(Text(options.at("ads").at("eventUrls").at("viewable").as_array()[0]),
              "https://ads.example/Event_Track?req_id=r&event=5sView");
  }
}

TEST(VideoPlayer, SideStreamRules) {
  ToviraOutput ctx = Context(
      R"({"autoPlay": true, "playerMode": {"playerMode": "2", "location": "right", "remainderWidth": 200,
          "inView": 0, "playModeView": 40, "leftMargin": 7}})");
  addelivery::ad::VideoJsPlayer(ctx, DirectAd(), "", Settings());
  const json::object options = Options(RunInNode(InlineScript(ctx.Html)));
  const json::object& side = options.at("sideStream").as_object();
  EXPECT_TRUE(side.at("enabled").as_bool());
  EXPECT_TRUE(side.at("returnToPage").as_bool());
  EXPECT_EQ(Text(side.at("position")), "bottom-right");
  EXPECT_EQ(Text(side.at("width")), "200");
  EXPECT_EQ(Text(side.at("height")), "");
  EXPECT_EQ(Text(side.at("offsetL")), "7");
  EXPECT_EQ(options.at("threshold").as_int64(), 40);
  EXPECT_EQ(Text(options.at("context")), "outstream");
}

TEST(VideoPlayer, TrackerEntriesMergeAndOrder) {
  const std::vector<Tracker_Data> adsource = {
      {"10", "1", "https://t.example/first"},       {"10", "1", "https://t.example/second"},
      {"14", "1", "https://t.example/ignored"},     {"1", "11", "https://t.example/long-type"},
      {"4", "2", "<script>\nx(\"a  b\")</script>"}, {"1", "3", "<iframe src='f'></iframe>"},
  };
  const std::vector<Tracker_Data> adunit = {
      {"10", "1", "https://t.example/unit]],x"},
      {"1", "1", "https://t.example/q1"},
  };
  const std::string entries = addelivery::ad::VideoTrackerEntries(adsource, adunit);
  EXPECT_EQ(entries.find("ignored"), std::string::npos);
  EXPECT_EQ(entries.find("long-type"), std::string::npos);
  EXPECT_EQ(entries.find("t.example/first"), std::string::npos);
  // Event order, then img, js, iframe; ad source tracker first.
  const auto q1 = entries.find("_3rd_img_firstQuartile");
  const auto q1_iframe = entries.find("_3rd_iframe_firstQuartile");
  const auto imp =
      entries.find("_3rd_img_impression: [\"https://t.example/second\", \"https://t.example/unit");
  const auto complete = entries.find("_3rd_js_complete");
  ASSERT_NE(q1, std::string::npos) << entries;
  ASSERT_NE(imp, std::string::npos) << entries;
  EXPECT_LT(q1, q1_iframe);
  EXPECT_LT(q1_iframe, imp);
  EXPECT_LT(imp, complete);

  // A reader splitting at "]," and ": " gets every entry back whole, and
  // the page gets the sources unchanged.
  ToviraOutput ctx = Context();
  addelivery::ad::VideoJsPlayer(ctx, DirectAd(), entries, Settings());
  const json::object options = Options(RunInNode(InlineScript(ctx.Html)));
  const json::object& urls = options.at("ads").at("eventUrls").as_object();
  EXPECT_EQ(Text(urls.at("_3rd_img_impression").as_array()[1]), "https://t.example/unit]],x");
  EXPECT_EQ(Text(urls.at("_3rd_js_complete").as_array()[0]), "<script>x(\"a b\")</script>");
  EXPECT_EQ(urls.size(), 5u);  // viewable and four entries
}

TEST(VideoPlayer, HostileSourcesStayInsideTheirStrings) {
  const std::string hostile =
      "https://v.example/a?x='\"</script><script>alert(1)</script>\xE2\x80\xA8\x01\x1F\\";
  ToviraOutput ctx = Context(R"({"skip": {"skip": true, "skip_time": 5, "skip_text": "</script>'\""}})");
  ctx.Tag_id = "t'</script>";
  addelivery::ad::VideoJsPlayer(ctx, DirectAd(hostile), "", Settings());
  const json::object report = RunInNode(InlineScript(ctx.Html), {"vast.admShow"});
  const json::object options = Options(report);
  EXPECT_EQ(Text(options.at("ads").at("adTagUrl")), hostile);
  EXPECT_EQ(Text(options.at("ads").at("skipButtonText")), "</script>'\"");
  EXPECT_TRUE(options.at("ads").at("showSkipButton").as_bool());
  EXPECT_EQ(options.at("ads").at("skipOffSet").as_int64(), 5);
  // Impression, then viewable impression, on admShow.
  const auto& gets = report.at("gets").as_array();
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(Text(gets[0]), "https://ads.example/Impression?req_id=r");
  EXPECT_EQ(Text(gets[1]), "https://ads.example/Viewable_Imp?req_id=r");

  // RTB: the bid's XML is handed over byte for byte through adTagXML.
  const std::string xml =
      "<VAST version=\"3.0\"><Ad id='a'>\n\t<![CDATA[  x</script>\xE2\x80\xA9 ]]></Ad></VAST>";
  ToviraOutput rtb = Context();
  VideoAd ad = DirectAd(xml);
  ad.delivered = DeliveredType::kRtb;
  ad.adtype = "rtbvast";
  addelivery::ad::VideoJsPlayer(rtb, ad, "", Settings());
  const json::object rtb_options = Options(RunInNode(InlineScript(rtb.Html)));
  EXPECT_EQ(Text(rtb_options.at("ads").at("adTagXML")), xml);
  EXPECT_FALSE(rtb_options.at("ads").as_object().contains("adTagUrl"));
  const json::object config = json::parse(InlineScript(rtb.Html)).as_object();
  EXPECT_EQ(Text(config.at("ad").at("vast_url")), "");
  EXPECT_EQ(Text(config.at("ad").at("deliveryadtype")), "RTB");
}

// The markup is the container, the player's box and the runtime's call;
// the runtime fetches the player itself, for every kind of ad unit.
TEST(VideoPlayer, MarkupIsTheContainerAndOneRuntimeCall) {
  for (const char* unit : {"async", "PrebidPriority"}) {
    ToviraOutput ctx = Context();
    ctx.Adunit_type = unit;
    addelivery::ad::VideoJsPlayer(ctx, DirectAd(), "", Settings());
    EXPECT_EQ(ctx.Html.find("<div id='main_div_tok01'><div class='rm_videowrapper_tok01'"), 0u) << ctx.Html;
    EXPECT_EQ(ctx.Html.substr(ctx.Html.size() - 6), "</div>");
    EXPECT_EQ(ctx.Html.find("tovira-player.js"), std::string::npos);
    const json::object config = json::parse(InlineScript(ctx.Html)).as_object();
    EXPECT_EQ(Text(config.at("player")), "https://cdn.example/player");
    EXPECT_EQ(Text(config.at("box")), "rm_videowrapper_tok01");
    EXPECT_EQ(Text(config.at("container")), "main_div_tok01");
  }
}

TEST(VideoPlayer, VideoVastUnitsAndRetriesGetTheJsonDescription) {
  for (const char* unit : {"VideoVast", "async"}) {
    ToviraOutput ctx =
        Context(R"({"maxWidth": 640, "Passback": {"url": "https://p.example/a b", "linkOrTag": "js"}})");
    ctx.Adunit_type = unit;
    if (std::string(unit) == "async") ctx.VastRetry_Enable = "yes";
    addelivery::ad::VideoJsPlayer(ctx, DirectAd(), "_3rd_img_start: [\"https://s.example\"],", Settings());
    VideoVast description;
    ASSERT_EQ(common::DecodeJson(ctx.Html, description), "") << ctx.Html;
    EXPECT_EQ(description.Vast_URL, DirectAd().video);
    EXPECT_EQ(description.Deliveryadtype, "Direct");
    EXPECT_EQ(description.Template_Settings.MaxWidth, 640);
    EXPECT_EQ(description.Template_Settings.MinWidth, 300);
    EXPECT_EQ(description.Template_Settings.TempPassback.URL, "https:%2F%2Fp.example%2Fa%20b");
    EXPECT_EQ(description.ViewableImp_URL, DirectAd().view5s_url);
    EXPECT_EQ(description.Viewimpression, DirectAd().viewable_url);
    EXPECT_EQ(description.ThirdPartyTrackers, "_3rd_img_start: [\"https://s.example\"],");
  }
  ToviraOutput rtb = Context();
  rtb.Adunit_type = "VideoVast";
  VideoAd ad = DirectAd("<VAST/>");
  ad.delivered = DeliveredType::kRtb;
  addelivery::ad::VideoJsPlayer(rtb, ad, "", Settings());
  VideoVast description;
  ASSERT_EQ(common::DecodeJson(rtb.Html, description), "");
  EXPECT_EQ(description.Vast_URL, "");
  EXPECT_EQ(description.Deliveryadtype, "RTB");
}

TEST(VideoPlayer, PassbackForms) {
  ToviraOutput ctx = Context();
  Outstream_Template tpl;
  tpl.TempPassback.URL = "https://p.example/i.png";
  tpl.TempPassback.LinkOrTag = "link";
  tpl.TempPassback.DestinationUrl = "https://land.example/";
  EXPECT_EQ(
      addelivery::ad::VideoPassbackText(tpl, ctx),
      "%3Ca%20href=%27https:%2F%2Fland.example%2F%27%20target=%27_blank%27%3E%3Cimg%20src=%27https:%2F%2F"
      "p.example%2Fi.png%27%20alt=%27%27%20title=%27%27%20border=%270%27%20%2F%3E%3C%2Fa%3E");
  tpl.TempPassback.LinkOrTag = "other";
  EXPECT_EQ(addelivery::ad::VideoPassbackText(tpl, ctx), "https://p.example/i.png");
  // A GPT slot replaces the passback of VideoVast units whatever was delivered.
  tpl.TempPassback.DFP.DFP = true;
  tpl.TempPassback.DFP.Div_id = "gpt-div";
  tpl.TempPassback.DFP.Slot_id = "slots.video";
  ctx.Adunit_type = "VideoVast";
  const std::string gpt = addelivery::ad::VideoPassbackText(tpl, ctx);
  EXPECT_NE(gpt.find("refresh%28%5Bslots.video%5D%29"), std::string::npos) << gpt;
  ctx.Adunit_type = "async";
  EXPECT_EQ(addelivery::ad::VideoPassbackText(tpl, ctx), "https://p.example/i.png");

  // The page decodes it into the player's passback.
  tpl.TempPassback.LinkOrTag = "tag";
  ToviraOutput page = Context(R"({"Passback": {"url": "<div>ad\n</div>", "linkOrTag": "tag"}})");
  addelivery::ad::VideoJsPlayer(page, DirectAd(), "", Settings());
  const json::object options = Options(RunInNode(InlineScript(page.Html)));
  EXPECT_TRUE(options.at("usePassback").as_bool());
  EXPECT_EQ(Text(options.at("passBackScript").as_array()[0]), "<div>ad</div>");
}

TEST(VideoPlayer, EndOfAdVariants) {
  struct Case {
    int retry;
    const char* prebid;
    const char* template_type;
    EndOfAd variant;
  };
  const Case cases[] = {{0, "", "3", EndOfAd::kPlain},
                        {2, "", "3", EndOfAd::kVastRetry},
                        {2, "yes", "1", EndOfAd::kRetryWithPrebid},
                        {2, "", "2", EndOfAd::kPlain},
                        {2, "yes", "2", EndOfAd::kPlain}};
  for (const Case& c : cases) {
    ToviraOutput ctx = Context();
    ctx.MultiadPrebidCal = c.prebid;
    ctx.Temp_Generation.Template_type = c.template_type;
    Outstream_Template tpl;
    tpl.VastRetry = c.retry;
    EXPECT_EQ(addelivery::ad::EndOfAdVariant(tpl, ctx), c.variant) << c.retry << c.prebid << c.template_type;
  }
}

// Plain variant: a failing ad asks for the next level only when there is
// one; the end of an ad disposes the player.
TEST(VideoPlayer, PlainEndOfAd) {
  ToviraOutput ctx = Context();
  ctx.Priority_Level = 0;
  ctx.Priority_Next = 1;
  ctx.MultiAdformatPriority = 2;
  ctx.Request_Id = "req 1";
  addelivery::ad::VideoJsPlayer(ctx, DirectAd(), "", Settings());
  const std::string script = InlineScript(ctx.Html);
  const json::object failed = RunInNode(script, {"vast.adError"});
  ASSERT_EQ(failed.at("fetches").as_array().size(), 1u);
  EXPECT_EQ(
      Text(failed.at("fetches").as_array()[0]),
      "https://ads.example/AdAsync?tagid=tag-1&priority=2&rand=tok01&requestId=req+1&loc=https%3A%2F%2Fpub."
      "example%2Fpage&adtype=PrebidPriority&priority_next=1&Is_MultiAd=yes&tagidRand=main_div_tok01");
  EXPECT_EQ(failed.at("disposed").as_int64(), 1);
  EXPECT_EQ(RunInNode(script, {"vast.adEnd"}).at("disposed").as_int64(), 1);

  ToviraOutput last = Context();
  last.Priority_Level = 1;
  last.Priority_Next = 1;
  addelivery::ad::VideoJsPlayer(last, DirectAd(), "", Settings());
  const json::object nothing = RunInNode(InlineScript(last.Html), {"vast.adError"});
  EXPECT_TRUE(nothing.at("fetches").as_array().empty());
  EXPECT_EQ(nothing.at("disposed").as_int64(), 0);
}

// VAST retry variant: each end waits for the timer, the counter counts down
// and the retry asks /VideoVast.
TEST(VideoPlayer, VastRetryCountsDown) {
  ToviraOutput ctx = Context(R"({"vastRetry": 2})");
  addelivery::ad::VideoJsPlayer(ctx, DirectAd(), "", Settings());
  const std::string script = InlineScript(ctx.Html);
  // Three ends in a row, with the timer run after each.
  const json::object report = RunInNode(script, {"vast.adEnd", "timers", "again", "again"});
  EXPECT_EQ(report.at("disposed").as_int64(), 1);
  const auto& fetches = report.at("fetches").as_array();
  ASSERT_EQ(fetches.size(), 2u);
  EXPECT_EQ(
      Text(fetches[0]),
      "https://ads.example/VideoVast?tagid=tag-1&loc=https%3A%2F%2Fpub.example%2Fpage&auto=yes&Is_Libload="
      "yes&Impcap=yes&trackingloc=https%3A%2F%2Fpub.example%2Fpage&rand=tok01&tagidRand=tag-1&"
      "vastretryadtype=V_LINEAR");
  EXPECT_TRUE(report.at("storage").as_object().empty());
}

// Retry with Prebid: the further ads come from /AdAsync with the passback
// slot's state; the last retry clears it.
TEST(VideoPlayer, RetryWithPrebidAsksAdAsync) {
  ToviraOutput ctx = Context(R"({"vastRetry": 1, "Passback": {"dfp": {"dfp": true, "slot_id": "slot1",
                                 "div_id": "gpt-1"}}})");
  ctx.MultiadPrebidCal = "yes";
  addelivery::ad::VideoJsPlayer(ctx, DirectAd(), "", Settings());
  const json::object report =
      RunInNode(InlineScript(ctx.Html), {"store:DFP_Delivery_tok01=true", "vast.adSkip", "timers", "again"});
  const auto& fetches = report.at("fetches").as_array();
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(
      Text(fetches[0]),
      "https://ads.example/AdAsync?tagid=tag-1&loc=https%3A%2F%2Fpub.example%2Fpage&auto=yes&trackingloc="
      "https%3A%2F%2Fpub.example%2Fpage&Is_Libload=no&rand=tok01&DFP_Delivery=true");
  EXPECT_TRUE(report.at("storage").as_object().empty());
  EXPECT_EQ(report.at("disposed").as_int64(), 1);
  const json::object config = json::parse(InlineScript(ctx.Html)).as_object();
  EXPECT_EQ(Text(config.at("endOfAd")), "retryWithPrebid");
  EXPECT_EQ(Text(config.at("gpt").at("slot")), "slot1");
  EXPECT_EQ(Text(config.at("gpt").at("div")), "gpt-1");
}

// A JSON answer to the retry plays in the same box: an RTB answer on the
// first page's inline VAST XML, with the answer's trackers and addresses.
TEST(VideoPlayer, RetryPlaysTheJsonAnswer) {
  ToviraOutput first = Context(R"({"vastRetry": 1})");
  VideoAd rtb = DirectAd("<VAST version='3.0'>first page</VAST>");
  rtb.delivered = DeliveredType::kRtb;
  addelivery::ad::VideoJsPlayer(first, rtb, "", Settings());
  const std::string script = InlineScript(first.Html);

  ToviraOutput answer = Context(R"({"maxWidth": 400, "skip": {"skip": true, "skip_time": 3},
                                    "playerMode": {"playerMode": "2", "floatType": "bottom"}})");
  answer.Adunit_type = "VideoVast";
  VideoAd next = DirectAd("<VAST>ignored</VAST>");
  next.delivered = DeliveredType::kRtb;
  next.impression_url = "https://ads.example/Impression?req_id=second";
  addelivery::ad::VideoJsPlayer(answer, next,
                                addelivery::ad::VideoTrackerEntries(
                                    std::vector<Tracker_Data>{{"5", "1", "https://t.example/s],x"}}, {}),
                                Settings());

  const json::object report = RunInNode(script, {"vast.adEnd", "timers"}, answer.Html);
  const auto& loads = report.at("loads").as_array();
  ASSERT_EQ(loads.size(), 2u) << json::serialize(report);
  const json::object& second = loads[1].as_object();
  EXPECT_EQ(Text(second.at("playerId")), "rm_videowrapper_tok01");
  EXPECT_EQ(Text(second.at("context")), "outstream");
  EXPECT_EQ(second.at("width").as_int64(), 400);
  EXPECT_EQ(Text(second.at("playbackMethod")), "mouseover2");
  EXPECT_EQ(Text(second.at("ads").at("adTagXML")), "<VAST version='3.0'>first page</VAST>");
  EXPECT_EQ(second.at("ads").at("skipOffSet").as_int64(), 3);
  EXPECT_EQ(Text(second.at("ads").at("eventUrls").at("_3rd_img_start").as_array()[0]),
            "https://t.example/s],x");
  EXPECT_EQ(Text(second.at("ads").at("eventUrls").at("viewable").as_array()[0]), next.view5s_url);
}

}  // namespace
