// The Prebid video page's builder: the slot's configuration from the
// context, the JSON answer of a refresh, the outcomes and the passback
// forms. What the page does with it is tested with the runtime.
#include "addelivery/ad/prebid_video.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

namespace {

namespace json = boost::json;
using addelivery::ad::ChooseEndOfAdForm;
using addelivery::ad::EndOfAdForm;
using addelivery::ad::PrebidVideoConfig;
using addelivery::ad::PrebidVideoSettings;
using addelivery::structure::ToviraOutput;

PrebidVideoSettings Settings() {
  return PrebidVideoSettings{"https://lib.example", "https://player.example", "https://ads.example/",
                             "https://cdn.example/c.mp4", ""};
}

common::JsonValue Bidders() {
  common::JsonValue bidders;
  EXPECT_EQ(
      common::DecodeJson(
          R"({"MarketPlace":"no","Bidder_Details":[{"bidder":"b1","Request_URL":"https://t/r"}]})", bidders),
      "");
  return bidders;
}

ToviraOutput Context(std::string settings) {
  ToviraOutput ctx;
  ctx.Adunit_type = "async";
  ctx.Autorefreshrand = "abc123def0";
  ctx.Tag_id = "tag-1";
  ctx.Request_Id = "req-1";
  ctx.CORSDomain = "https://pub.example";
  ctx.Bidding_currency = "USD";
  ctx.Temp_Generation.Template_type = "3";
  ctx.Tag_Generation.Tag_Type = "3";
  ctx.Temp_Generation.Settings = std::move(settings);
  return ctx;
}

// The configuration handed to the runtime by the page's one call.
json::object CallConfig(const std::string& html) {
  const std::string open = "push(['prebidVideo',";
  const auto start = html.find(open);
  const auto end = html.rfind("]);</script>");
  EXPECT_NE(start, std::string::npos) << html;
  if (start == std::string::npos || end == std::string::npos) return {};
  EXPECT_EQ(html.find("</script>", start), end + 3) << html;
  return json::parse(html.substr(start + open.size(), end - start - open.size())).as_object();
}

std::string Text(const json::value& v) { return std::string(v.as_string()); }

TEST(PrebidVideo, EndOfAdFormChoice) {
  EXPECT_EQ(ChooseEndOfAdForm(0, "3"), EndOfAdForm::kPlain);
  EXPECT_EQ(ChooseEndOfAdForm(1, "3"), EndOfAdForm::kRefresh);
  EXPECT_EQ(ChooseEndOfAdForm(4, "2"), EndOfAdForm::kPlain);  // instream: no refresh
}

TEST(PrebidVideo, PageConfigurationFromTheContext) {
  ToviraOutput ctx = Context(
      R"({"vastRetry":2,"playerInterface":{"replayButton":true},"Passback":{"url":"<b>house</b>","linkOrTag":"tag",)"
      R"("dfp":{"dfp":true,"slot_id":"slots.v","div_id":"gpt-1"}}})");
  ctx.PublisherDetails.Publisher_Seller.Domain = "seller.example";
  common::JsonValue rates;
  rates["USD"]["USD"] = 1;
  const PrebidVideoConfig config = addelivery::ad::PrebidVideoPageConfig(
      ctx, Bidders(), "_3rd_img_start: [\"https://s\"],", rates, Settings());
  EXPECT_EQ(ctx.Viewable_Tagid, "Prebid_abc123def0");
  EXPECT_EQ(ctx.Video_Temp.Width, 300);
  EXPECT_EQ(ctx.Video_Temp.Height, 298);
  addelivery::ad::WritePrebidVideo(ctx, config, "https://ads.example/");
  EXPECT_TRUE(ctx.External_ad);
  EXPECT_EQ(ctx.Videovastresponsetype, "html");
  EXPECT_EQ(ctx.Html.rfind("<div id='Prebid_abc123def0' class='.rm_videowrapper_Prebid_abc123def0'></div>"
                           "<div id='Prebidtrack_abc123def0'></div><div id='gpt-passback'></div>",
                           0),
            0u)
      << ctx.Html;
  const json::object c = CallConfig(ctx.Html);
  EXPECT_EQ(Text(c.at("suffix")), "abc123def0");
  EXPECT_EQ(Text(c.at("prebidUrl")), "https://lib.example/tovira-prebid.js");
  EXPECT_EQ(Text(c.at("player")), "https://player.example");
  EXPECT_EQ(Text(c.at("context")), "outstream");
  EXPECT_EQ(c.at("width").as_int64(), 300);
  EXPECT_EQ(c.at("height").as_int64(), 298);
  EXPECT_EQ(Text(c.at("endOfAd")), "refresh");
  EXPECT_EQ(c.at("retries").as_int64(), 2);
  EXPECT_FALSE(c.at("replay").as_bool());  // only for instream tags
  EXPECT_TRUE(c.at("usePassback").as_bool());
  EXPECT_TRUE(c.at("dfpPassback").as_bool());
  EXPECT_EQ(Text(c.at("gpt").at("slot")), "slots.v");
  EXPECT_EQ(Text(c.at("passback")), "%3Cb%3Ehouse%3C%2Fb%3E");
  EXPECT_EQ(Text(c.at("template").at("Passback").at("url")), "%3Cb%3Ehouse%3C%2Fb%3E");
  EXPECT_EQ(Text(c.at("loc")), "https://pub.example");
  EXPECT_EQ(Text(c.at("sellerDomain")), "seller.example");
  EXPECT_EQ(c.at("rates").at("USD").at("USD").as_int64(), 1);
  EXPECT_EQ(Text(c.at("bids").at("Bidder_Details").as_array()[0].at("bidder")), "b1");
  EXPECT_EQ(Text(c.at("trackers")), "_3rd_img_start: [\"https://s\"],");

  // Loaded into a page that has the slot already: only the call.
  ToviraOutput loaded = Context("{}");
  loaded.Is_Libload = "no";
  const PrebidVideoConfig plain =
      addelivery::ad::PrebidVideoPageConfig(loaded, Bidders(), "", {}, Settings());
  addelivery::ad::WritePrebidVideo(loaded, plain, "https://ads.example/");
  EXPECT_EQ(loaded.Html.find("<div"), std::string::npos) << loaded.Html;
  EXPECT_EQ(Text(CallConfig(loaded.Html).at("endOfAd")), "plain");
  EXPECT_FALSE(CallConfig(loaded.Html).contains("gpt"));
}

TEST(PrebidVideo, HostileValuesStayData) {
  const std::string nasty = "x'\"</script><script>window.pwned=1</script>\\";
  ToviraOutput ctx = Context(R"({"skip":{"skip_text":"x'\"</script><script>window.pwned=1</script>\\"}})");
  ctx.Request_Id = nasty;
  common::JsonValue bidders;
  bidders["Bidder_Details"] = common::JsonValue::Array{};
  bidders["MarketPlace"] = nasty;
  const PrebidVideoConfig config = addelivery::ad::PrebidVideoPageConfig(ctx, bidders, nasty, {}, Settings());
  addelivery::ad::WritePrebidVideo(ctx, config, "https://ads.example/");
  const json::object c = CallConfig(ctx.Html);
  EXPECT_EQ(Text(c.at("requestId")), nasty);
  EXPECT_EQ(Text(c.at("trackers")), nasty);
  EXPECT_EQ(Text(c.at("bids").at("MarketPlace")), nasty);
  EXPECT_EQ(Text(c.at("template").at("skip").at("skip_text")), nasty);
}

TEST(PrebidVideo, OutcomesAndTheRefreshAnswer) {
  ToviraOutput ctx =
      Context(R"({"vastRetry":3,"Passback":{"url":"https://p.example/i.png","linkOrTag":"link",)"
              R"("destination_url":"https://p.example/"}})");
  ctx.Adunit_type = "VideoVast";
  const PrebidVideoConfig config = addelivery::ad::PrebidVideoPageConfig(
      ctx, Bidders(), "_3rd_img_start: [\"https://s\"],", {}, Settings());
  addelivery::ad::WritePrebidVideo(ctx, config, "https://ads.example/");
  EXPECT_EQ(ctx.Videovastresponsetype, "json");
  EXPECT_TRUE(ctx.External_ad);
  const json::object answer = json::parse(ctx.Html).as_object();
  EXPECT_EQ(answer.at("template_settings").at("maxWidth").as_int64(), 300);
  EXPECT_EQ(answer.at("template_settings").at("minHeight").as_int64(), 298);
  // A VideoVast unit's passback travels unencoded and whatever its kind.
  EXPECT_EQ(Text(answer.at("template_settings").at("Passback").at("url")), "https://p.example/i.png");
  EXPECT_EQ(Text(answer.at("Request_Id")), "req-1");
  EXPECT_EQ(Text(answer.at("third_part_trackers")), "_3rd_img_start: [\"https://s\"],");
  const json::array lists = json::parse(Text(answer.at("bidder_details"))).as_array();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(Text(lists[0].at("Bidder_Details").as_array()[0].at("bidder")), "b1");

  // A direct ad's VAST retry that reached the level gets the page, which
  // runs the level's auction in the ad's slot.
  ToviraOutput retry = Context("{}");
  retry.Adunit_type = "VideoVast";
  retry.Videovastadtype = "V_VAST";
  addelivery::ad::WritePrebidVideo(retry, config, "https://ads.example/");
  EXPECT_TRUE(retry.External_ad);
  EXPECT_EQ(retry.Videovastresponsetype, "html");
  EXPECT_NE(retry.Html.find("<div id='Prebid_abc123def0'"), std::string::npos) << retry.Html;
  EXPECT_EQ(Text(CallConfig(retry.Html).at("suffix")), "abc123def0");

  // The multi-format decision chose the bid; a tag that is no video tag
  // leaves the markup as it was.
  ToviraOutput won = Context("{}");
  won.Is_Prebidwon = "Yes";
  addelivery::ad::WritePrebidVideo(won, config, "https://ads.example/");
  EXPECT_EQ(won.Html, "Prebidwon");
  ToviraOutput banner_tag = Context("{}");
  banner_tag.Tag_Generation.Tag_Type = "1";
  banner_tag.Html = "before";
  addelivery::ad::WritePrebidVideo(banner_tag, config, "https://ads.example/");
  EXPECT_EQ(banner_tag.Html, "before");
  EXPECT_EQ(banner_tag.Videovastresponsetype, "html");
}

TEST(PrebidVideo, PassbackForms) {
  using addelivery::ad::VideoPagePassback;
  addelivery::structure::TempPassback passback;
  passback.URL = "<script src=\"https://p.example/t.js\">\n</script>";
  passback.DestinationUrl = "https://p.example/?a=1&b='2'";
  const struct {
    const char* kind;
    const char* adunit_type;
    const char* expected;
  } cases[] = {
      // It is inserted as markup: only newlines go.
      {"js", "async", "<script src=\"https://p.example/t.js\"></script>"},
      {"tag", "async", "<script src=\"https://p.example/t.js\"></script>"},
      {"link", "async",
       "<a href='https://p.example/?a=1&amp;b=&#39;2&#39;' target='_blank'><img src='&lt;script "
       "src=&#34;https://p.example/t.js&#34;&gt;\n&lt;/script&gt;' alt='' title='' border='0' /></a>"},
      {"other", "async", "<script src=\"https://p.example/t.js\">\n</script>"},
      {"link", "VideoVast", "<script src=\"https://p.example/t.js\"></script>"},
  };
  for (const auto& c : cases) {
    passback.LinkOrTag = c.kind;
    EXPECT_EQ(VideoPagePassback(passback, c.adunit_type, ""), c.expected) << c.kind << " " << c.adunit_type;
  }
  // A GPT passback: always for VideoVast units, elsewhere once the slot has
  // delivered.
  passback.LinkOrTag = "tag";
  passback.DFP.DFP = true;
  passback.DFP.Div_id = "div-1";
  passback.DFP.Slot_id = "slot1";
  const std::string gpt = VideoPagePassback(passback, "VideoVast", "");
  EXPECT_EQ(gpt.rfind("<div id='div-1'><script>", 0), 0u) << gpt;
  EXPECT_NE(gpt.find("refresh([slot1])"), std::string::npos) << gpt;
  EXPECT_EQ(VideoPagePassback(passback, "async", "false").find("googletag"), std::string::npos);
  EXPECT_EQ(VideoPagePassback(passback, "async", "true"), gpt);
}

}  // namespace
