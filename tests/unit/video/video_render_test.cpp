// Direct and RTB video: the VastGen links by video kind, click tags and
// click tracking, the win notice address, and the RTB adapter fields.

#include "addelivery/ad/video_render.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/base64.h"
#include "common/url.h"
#include "common/url_signing.h"
#include "net/http_types.h"

namespace {

using addelivery::ad::BannerSettings;
using addelivery::ad::PlayerSettings;
using addelivery::structure::AdSourceDetails;
using addelivery::structure::ToviraOutput;
using Pairs = std::vector<std::pair<std::string, std::string>>;

const std::string kReferer = "https://pub.example/story?id=1&q=a+b";

BannerSettings Settings() {
  return BannerSettings{"https://",
                        "ads.example",
                        "img.example",
                        "h5.example",
                        "https://cdn.example/oav.js",
                        "https://ads.example/"};
}
PlayerSettings Player() {
  return PlayerSettings{"https://cdn.example/player", "https://ads.example/",
                        "https://cdn.example/content.mp4"};
}

AdSourceDetails Winner(std::string adtype) {
  AdSourceDetails w;
  w.Adsourceid = "as-1";
  w.Adtype = std::move(adtype);
  w.Src_Obj = R"({"bidder":"d","clickthrough":"https://shop.example/p?a=1&b=2","duration":7,
                  "platform_link":"https://cdn.example/v.mp4","vast_url":"https://vast.example/tag?x=1"})";
  w.FileName = "clip.mp4";
  w.Name = "Clip";
  w.Bidprice = "2.5";
  w.Owned_by = "0";
  w.Provider = "prov-w";
  w.Request_id = "req-1";
  w.Provider_Src_id = "psrc-1";
  return w;
}

ToviraOutput Context(std::string settings = R"({"skip": {"skip": true, "skip_time": 5}})") {
  ToviraOutput ctx;
  auto request = std::make_shared<net::HttpRequest>();
  request->headers = {{"Referer", kReferer}};
  ctx.R = request;
  ctx.Adsource_id = "as-1";
  ctx.Adunit_details.Adunit_id = "unit-1";
  ctx.Adunit_details.Publisher = "pub-1";
  ctx.Provider_id = "prov-ctx";
  ctx.Tag_Generation.Tag_id = "tag-1";
  ctx.Tag_Generation.Template_id = "tmpl-1";
  ctx.Bidding_currency = "USD";
  ctx.Adunit_type = "async";
  ctx.Temp_Generation.Template_type = "3";
  ctx.Temp_Generation.Settings = std::move(settings);
  return ctx;
}

Pairs QueryPairs(std::string_view url) {
  Pairs out;
  const auto query = common::Query::Parse(url.substr(url.find('?') + 1));
  std::string_view rest = url.substr(url.find('?') + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string key(rest.substr(0, rest.substr(0, amp).find('=')));
    out.emplace_back(key, query.Get(key));
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
  }
  return out;
}

std::string Value(const Pairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return "MISSING";
}

std::vector<std::string> Keys(const Pairs& pairs) {
  std::vector<std::string> keys;
  for (const auto& pair : pairs) keys.push_back(pair.first);
  return keys;
}

TEST(DirectVideo, VastGenLinksByKind) {
  const ToviraOutput ctx = Context();
  const auto linear = addelivery::ad::BuildDirectVideo(Winner("V_LINEAR"), ctx, Settings(), Player());
  const auto link = addelivery::ad::BuildDirectVideo(Winner("V_LINK"), ctx, Settings(), Player());
  ASSERT_TRUE(linear.video.starts_with("https://ads.example/VastGen?adunitid=as-1&video="));
  const Pairs lp = QueryPairs(linear.video);
  const Pairs kp = QueryPairs(link.video);
  EXPECT_EQ(Keys(lp), (std::vector<std::string>{"adunitid", "video", "name", "clickurl", "impurl", "track",
                                                "loc", "duration", "skipoftime"}));
  EXPECT_EQ(Keys(kp), (std::vector<std::string>{"adunitid", "video", "name", "clickurl", "impurl", "track",
                                                "duration", "loc", "skipoftime"}));
  EXPECT_EQ(common::Base64Decode(Value(lp, "video")), "https://img.example/clip.mp4");
  EXPECT_EQ(common::Base64Decode(Value(kp, "video")), "https://cdn.example/v.mp4");
  EXPECT_EQ(Value(lp, "duration"), "7.000000");
  EXPECT_EQ(Value(lp, "skipoftime"), "5");
  EXPECT_EQ(Value(lp, "loc"), kReferer);
  // The click tag of a non-adapter V_LINEAR goes through /Click; it has no
  // click tracking of its own.
  const std::string click_tag = common::Base64Decode(Value(lp, "clickurl")).value_or("");
  EXPECT_TRUE(click_tag.starts_with("https://ads.example/Click?requestid=req-1")) << click_tag;
  EXPECT_EQ(common::Query::Parse(click_tag.substr(click_tag.find('?') + 1)).Get("url"),
            "https://shop.example/p?a=1&b=2");
  EXPECT_EQ(linear.click_url, "");
  EXPECT_EQ(linear.event_url, "");  // events come from the VAST document
  const std::string track = common::Base64Decode(Value(lp, "track")).value_or("");
  EXPECT_TRUE(track.starts_with("https://ads.example/Event_Track?req_id=req-1&adsource_id=as-1")) << track;
  EXPECT_EQ(linear.view5s_url, track + "&event=5sView");
  EXPECT_EQ(Value(QueryPairs(link.click_url), "duration"), "7.000000");

  const auto vast = addelivery::ad::BuildDirectVideo(Winner("V_VAST"), ctx, Settings(), Player());
  EXPECT_EQ(vast.video, "https://vast.example/tag?x=1");
  EXPECT_EQ(vast.event_url, track);
  EXPECT_EQ(Keys(QueryPairs(vast.click_url)),
            (std::vector<std::string>{"requestid", "adsourceid", "adunitid", "Providerid", "Publisherid",
                                      "tagid", "tagtempid", "pro_src_id", "loc"}));
  const Pairs imp = QueryPairs(vast.impression_url);
  EXPECT_EQ(Keys(imp), (std::vector<std::string>{"req_id", "adsource_id", "adunit_id", "provider_id",
                                                 "publisher_id", "tagid", "tagtempid", "pro_src_id",
                                                 "won_price", "loc", "res_cur", "owned_by"}));

  const auto other = addelivery::ad::BuildDirectVideo(Winner("B_IMG"), ctx, Settings(), Player());
  EXPECT_EQ(other.video, "");
  EXPECT_EQ(other.click_url, "");
}

// Each tracker is signed once it is whole (the click's duration included);
// the player and VastGen append only the event's name.
TEST(DirectVideo, TrackersAreSignedWhole) {
  const common::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
  const common::UrlSigner signer({"video-test-key-0123"}, std::chrono::seconds(60), clock);
  common::InstallUrlSigner(signer);
  const ToviraOutput ctx = Context();
  const auto link = addelivery::ad::BuildDirectVideo(Winner("V_LINK"), ctx, Settings(), Player());
  const auto vast = addelivery::ad::BuildDirectVideo(Winner("V_VAST"), ctx, Settings(), Player());
  const std::string win = addelivery::ad::VideoWinUrl(Winner("V_VAST"), ctx, Settings());
  common::InstallUrlSigner(common::UrlSigner());
  const auto check = [&](const std::string& url) {
    const auto path_start = url.find('/', std::string_view("https://").size());
    const auto question = url.find('?');
    return signer.Check(url.substr(path_start, question - path_start),
                        common::Query::Parse(std::string_view(url).substr(question + 1)));
  };
  for (const std::string& url : {link.click_url, vast.click_url, vast.impression_url, vast.event_url + "&event=start",
                                 vast.view5s_url, vast.viewable_url, win}) {
    EXPECT_EQ(check(url), common::SignatureCheck::kValid) << url;
  }
}

TEST(DirectVideo, AdapterLinearAndSkipAndBadSettings) {
  ToviraOutput ctx = Context(R"({"skip": {"skip": false, "skip_time": 5}})");
  ctx.Adunit_type = "Adapter";
  const auto ad = addelivery::ad::BuildDirectVideo(Winner("V_LINEAR"), ctx, Settings(), Player());
  const Pairs pairs = QueryPairs(ad.video);
  EXPECT_EQ(Value(pairs, "skipoftime"), "0");
  EXPECT_EQ(common::Base64Decode(Value(pairs, "clickurl")), "https://shop.example/p?a=1&b=2");
  EXPECT_TRUE(ad.click_url.starts_with("https://ads.example/Click?requestid=req-1")) << ad.click_url;

  // Undecodable settings and Src_Obj: zero skip, zero duration, empty click tag.
  ToviraOutput broken = Context("{not json");
  AdSourceDetails winner = Winner("V_LINEAR");
  winner.Src_Obj = "[1,2";
  // A base64 value with "+" and "/" reaches VastGen intact.
  winner.FileName = "\xfb\xff\xbe.mp4";
  const auto plain = addelivery::ad::BuildDirectVideo(winner, broken, Settings(), Player());
  const Pairs p = QueryPairs(plain.video);
  EXPECT_EQ(Value(p, "skipoftime"), "0");
  EXPECT_EQ(Value(p, "duration"), "0.000000");
  EXPECT_EQ(Value(p, "clickurl"), "");
  const std::string video = Value(p, "video");
  EXPECT_NE(video.find_first_of("+/"), std::string::npos) << video;
  EXPECT_EQ(common::Base64Decode(video), "https://img.example/\xfb\xff\xbe.mp4");
}

TEST(DirectVideo, WinNoticeAddress) {
  const std::string url = addelivery::ad::VideoWinUrl(Winner("V_LINEAR"), Context(), Settings());
  EXPECT_EQ(url,
            "https://ads.example/Ad_Win?req_id=req-1&publisher_id=pub-1&adunit_id=unit-1&provider_id=prov-w&"
            "adsource_id=as-1&tagid=tag-1&tagtempid=tmpl-1&pro_src_id=psrc-1&won_count=1");
}

addelivery::adrtb::RTBResponse VideoAnswer(double price) {
  addelivery::adrtb::RTBResponse answer;
  answer.Ads.Adtype = 2;
  answer.Ads.Response.Cur = "USD";
  answer.Ads.Response.Tracking.Adsource_Id = "rtb-1";
  answer.Ads.Response.Tracking.Request_Id = "rreq";
  answer.Ads.Response.Tracking.Provider_Id = "rprov";
  addelivery::adrtb::Bid bid;
  bid.Price = price;
  bid.Adm =
      "<VAST version=\"3.0\"><Ad><InLine><Impression><![CDATA[https://dsp.example/i]]></Impression>"
      "<VideoClicks></VideoClicks></InLine></Ad></VAST>";
  answer.Ads.Response.Seatbid.push_back({{bid}, "seat"});
  return answer;
}

TEST(RtbVideo, PlayerOnTheBidsXmlWithAdapterFields) {
  ToviraOutput ctx = Context();
  ctx.Html = "<img src='https://sync.example/p'>";
  ctx.Autorefreshrand = "tok01";
  addelivery::ad::RenderRtbVideo(VideoAnswer(1.5), "", Settings(), Player(), ctx);
  EXPECT_TRUE(ctx.External_ad);
  EXPECT_TRUE(ctx.Html.starts_with("<img src='https://sync.example/p'>")) << ctx.Html.substr(0, 80);
  EXPECT_NE(ctx.Html.find("\"vastXml\":\"\\u003cVAST version=\\\"3.0\\\""), std::string::npos) << ctx.Html;
  EXPECT_NE(ctx.Html.find("\"deliveryadtype\":\"RTB\",\"adtype\":\"rtbvast\""), std::string::npos);

  ToviraOutput adapter = Context();
  adapter.Adunit_type = "Adapter";
  addelivery::ad::RenderRtbVideo(VideoAnswer(1.5), "", Settings(), Player(), adapter);
  EXPECT_EQ(adapter.AdapterPrice, "1.5");
  EXPECT_EQ(adapter.AdapterAdtype, "RTB_VIDEO");
  EXPECT_EQ(adapter.AdapterFinalAdsource.Adsourceid, "rtb-1");
  EXPECT_EQ(adapter.AdapterFinalAdsource.Request_id, "rreq");
  EXPECT_TRUE(adapter.AdapterTrackingURL.starts_with(
      "https://ads.example/Event_Track?req_id=rreq&adsource_id=rtb-1"));
  const std::string& vast = adapter.AdapterVastTracking;
  EXPECT_NE(vast.find("</Impression><Impression><![CDATA[https://ads.example/Impression?req_id=rreq"),
            std::string::npos)
      << vast;
  EXPECT_NE(vast.find("&event=5sView]]> </Viewable> </ViewableImpression>"), std::string::npos);
  EXPECT_NE(vast.find("<ClickTracking><![CDATA[https://ads.example/Click?requestid=rreq"), std::string::npos);
  EXPECT_NE(vast.find("]]></ClickTracking></VideoClicks>"), std::string::npos);

  ToviraOutput none = Context();
  addelivery::adrtb::RTBResponse empty;
  addelivery::ad::RenderRtbVideo(empty, "", Settings(), Player(), none);
  EXPECT_FALSE(none.External_ad);
  EXPECT_EQ(none.Html, "");
}

}  // namespace
