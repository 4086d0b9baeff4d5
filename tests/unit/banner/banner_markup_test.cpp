#include "addelivery/ad/banner_markup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "addelivery/structure/event_keys_of.h"
#include "common/url.h"

namespace {

using addelivery::ad::BannerConfig;
using addelivery::ad::BannerSettings;
using addelivery::ad::BuildTrackingUrls;
using addelivery::ad::ElementToken;
using addelivery::ad::GatherTrackers;
using addelivery::ad::RenderBanner;
using addelivery::ad::TrackerBuckets;
using addelivery::ad::TrackerEvent;
using addelivery::ad::TrackerKind;
using addelivery::structure::AdSourceDetails;
using addelivery::structure::ToviraOutput;
using addelivery::structure::Tracker_Data;

// ---- small readers of the produced markup ----

struct Tag {
  std::string name;
  std::map<std::string, std::string> attrs;
  std::string body;  // script text, for script elements
};

// Start tags in document order; the text of a script element is kept as its
// body and not scanned for tags (as a browser does).
std::vector<Tag> ScanTags(std::string_view html) {
  std::vector<Tag> tags;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    ++i;
    if (i < html.size() && html[i] == '/') continue;
    Tag tag;
    while (i < html.size() && std::isalnum(static_cast<unsigned char>(html[i]))) tag.name += html[i++];
    if (tag.name.empty()) continue;
    while (i < html.size() && html[i] != '>') {
      if (std::isspace(static_cast<unsigned char>(html[i])) || html[i] == '/') {
        ++i;
        continue;
      }
      std::string name;
      while (i < html.size() && !std::isspace(static_cast<unsigned char>(html[i])) && html[i] != '=' &&
             html[i] != '>')
        name += html[i++];
      std::string value;
      if (i < html.size() && html[i] == '=') {
        ++i;
        const char quote = html[i];
        if (quote == '\'' || quote == '"') {
          const std::size_t end = html.find(quote, i + 1);
          value = std::string(html.substr(i + 1, end - i - 1));
          i = end + 1;
        } else {
          while (i < html.size() && !std::isspace(static_cast<unsigned char>(html[i])) && html[i] != '>')
            value += html[i++];
        }
      }
      tag.attrs[name] = value;
    }
    ++i;
    if (tag.name == "script") {
      const std::size_t end = html.find("</script>", i);
      tag.body = std::string(html.substr(i, end - i));
      i = end;
    }
    tags.push_back(std::move(tag));
  }
  return tags;
}

// "name#id" (or "name") of every start tag.
std::vector<std::string> Outline(std::string_view html) {
  std::vector<std::string> out;
  for (const auto& tag : ScanTags(html)) {
    auto id = tag.attrs.find("id");
    out.push_back(id == tag.attrs.end() ? tag.name : tag.name + "#" + id->second);
  }
  return out;
}

// The keys and decoded values of a URL's query, in order.
std::vector<std::pair<std::string, std::string>> QueryPairs(std::string_view url) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view query = url.substr(url.find('?') + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    out.emplace_back(std::string(pair.substr(0, eq)),
                     common::Unescape(pair.substr(eq + 1), common::Plus::kSpace).value_or("BAD"));
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return out;
}

// The configuration of the banner slot the fragment hands to the page
// runtime, read back as the runtime reads it (one call, at the end).
struct Slot {
  BannerConfig config;
  std::size_t at = std::string::npos;  // where the call starts
  std::size_t calls = 0;
};
Slot SlotOf(std::string_view html) {
  constexpr std::string_view kPush = "push(['banner',";
  Slot slot;
  for (std::size_t at = html.find(kPush); at != std::string_view::npos; at = html.find(kPush, at + 1))
    ++slot.calls;
  const std::size_t push = html.find(kPush);
  if (push == std::string_view::npos) return slot;
  slot.at = html.rfind("<script>", push);
  const std::size_t from = push + kPush.size();
  const std::string json(html.substr(from, html.find("]);</script>", from) - from));
  EXPECT_EQ(common::DecodeJson(json, slot.config), "") << json;
  return slot;
}

std::size_t Count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// ---- fixture ----

const std::string kReferer = "https://pub.example/story?id=1&q='x\"</script><img src=x onerror=alert(1)>";
const std::string kLanding = "https://shop.example/p?a=1&b=two words#top";

BannerSettings Settings() {
  return BannerSettings{"https://",
                        "ads.example",
                        "img.example",
                        "h5.example",
                        "https://cdn.example/oav.js",
                        "https://ads.example/"};
}

AdSourceDetails Winner(std::string adtype) {
  AdSourceDetails w;
  w.Adsourceid = "as-1";
  w.Adtype = std::move(adtype);
  w.Src_Obj = R"({"bidder":"direct","clickthrough":")" +
              std::string("https://shop.example/p?a=1&b=two words#top") +
              R"(","platform_link":"https://cdn.example/link.png?s=1&t=2"})";
  w.Thirdpartytag = "<!--//<![CDATA[<script src='https://adv.example/tag.js'></script>//]]>-->";
  w.FileName = "creative.png";
  w.Bidprice = "2.5";
  w.Owned_by = "0";
  w.Provider = "prov-w";
  w.Request_id = "req-1";
  w.Provider_Src_id = "psrc-1";
  return w;
}

ToviraOutput Context() {
  ToviraOutput ctx;
  auto request = std::make_shared<net::HttpRequest>();
  request->headers = {{"Referer", kReferer}};
  ctx.R = request;
  ctx.Adunit_details.Adunit_id = "unit-1";
  ctx.Adunit_details.Publisher = "pub-1";
  ctx.Provider_id = "prov-ctx";
  ctx.Tag_Generation.Tag_id = "tag-1";
  ctx.Tag_Generation.Template_id = "tmpl-1";
  ctx.Bidding_currency = "USD";
  ctx.Banner_Template.Width = 300;
  ctx.Banner_Template.Height = 250;
  ctx.Adunit_type = "async";
  ctx.Autorefreshrand = "tok01";
  return ctx;
}

std::vector<Tracker_Data> AdsourceTrackers() {
  return {
      {"1", "1", "https://imp.example/p?a=1&b=2"},
      {"1", "2", "<script src='https://imp.example/t.js'></script>"},
      {"2", "2", "<script>var seen = 'v';</script>"},
      {"3", "1", "https://clk.example/c"},
  };
}
std::vector<Tracker_Data> AdunitTrackers() {
  return {{"1", "3", "<iframe src='https://imp.example/f'></iframe>"}};
}

ToviraOutput Render(const AdSourceDetails& winner, ToviraOutput ctx, const TrackerBuckets& trackers) {
  common::SeededRandom random(7);
  RenderBanner(winner, trackers, Settings(), ctx, random);
  return ctx;
}

TrackerBuckets FullTrackers() { return GatherTrackers(AdsourceTrackers(), AdunitTrackers()); }

// ---- tracking URLs ----

TEST(BannerUrls, KeysInOrderWithEveryValueEscaped) {
  const ToviraOutput ctx = Context();
  const auto urls = BuildTrackingUrls(Winner("B_IMG"), ctx, kLanding, Settings());
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const Pairs click_ids = {{"requestid", "req-1"},
                           {"adsourceid", "as-1"},
                           {"adunitid", "unit-1"},
                           {"Providerid", "prov-ctx"},
                           {"Publisherid", "pub-1"}};
  struct Case {
    std::string name;
    std::string url;
    std::string path;
    Pairs pairs;
  };
  Pairs through = click_ids;
  through.insert(through.end(),
                 {{"url", kLanding}, {"tagid", "tag-1"}, {"tagtempid", "tmpl-1"}, {"pro_src_id", "psrc-1"}});
  Pairs beacon = click_ids;
  beacon.insert(beacon.end(), {{"url", ""},
                               {"tagid", "tag-1"},
                               {"tagtempid", "tmpl-1"},
                               {"pro_src_id", "psrc-1"},
                               {"loc", kReferer}});
  const Case cases[] = {
      {"click-through", urls.click_through, "https://ads.example/Click?", through},
      {"click beacon", urls.click_beacon, "https://ads.example/Click?", beacon},
      {"impression",
       urls.impression,
       "https://ads.example/Impression?",
       {{"req_id", "req-1"},
        {"adsource_id", "as-1"},
        {"adunit_id", "unit-1"},
        {"provider_id", "prov-ctx"},
        {"publisher_id", "pub-1"},
        {"tagid", "tag-1"},
        {"tagtempid", "tmpl-1"},
        {"pro_src_id", "psrc-1"},
        {"won_price", "2.5"},
        {"res_cur", "USD"},
        {"owned_by", "0"}}},
      {"viewable",
       urls.viewable,
       "https://ads.example/Viewable_Imp?",
       {{"req_id", "req-1"},
        {"adsource_id", "as-1"},
        {"adunit_id", "unit-1"},
        {"provider_id", "prov-ctx"},
        {"publisher_id", "pub-1"},
        {"tag_id", "tag-1"},
        {"tagtemp_id", "tmpl-1"},
        {"pro_src_id", "psrc-1"},
        {"loc", kReferer}}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.url.starts_with(c.path)) << c.name << ": " << c.url;
    EXPECT_EQ(QueryPairs(c.url), c.pairs) << c.name;
    // Nothing in the URL can end a quoted attribute or script string.
    EXPECT_EQ(c.url.find_first_of("'\"<> #\\"), std::string::npos) << c.name << ": " << c.url;
  }
  EXPECT_NE(urls.click_beacon.find("&url=&tagid="), std::string::npos);
}

TEST(BannerUrls, MissingRequestGivesEmptyLoc) {
  ToviraOutput ctx = Context();
  ctx.R = nullptr;
  const auto urls = BuildTrackingUrls(Winner("B_IMG"), ctx, "", Settings());
  EXPECT_TRUE(urls.viewable.ends_with("&loc=")) << urls.viewable;
  EXPECT_TRUE(urls.click_beacon.ends_with("&loc=")) << urls.click_beacon;
}

// ---- trackers ----

TEST(BannerTrackers, BucketsByEventAndKindInGatheringOrder) {
  const std::vector<Tracker_Data> adsource = {
      {"1", "2", "<script>\nvar a = 'x\\y';    b();</script>"},  // newline and backslash go, 4 spaces -> 2
      {"10", "1", "https://skip.example/event10"},
      {"1", "", "https://skip.example/notype"},
      {"1", "4", "https://skip.example/type4"},
      {"4", "1", "https://skip.example/event4"},
      {"1", "1", "https://imp.example/p?a=1&b='2'"},
      {"3", "3", "<iframe  src='https://c.example/f'></iframe>"},
  };
  const std::vector<Tracker_Data> adunit = {
      {"1", "2", "<script src='https://unit.example/u.js'></script>"},
      {"2", "1", "https://view.example/v"},
  };
  const TrackerBuckets b = GatherTrackers(adsource, adunit);
  EXPECT_EQ(b.At(TrackerEvent::kImpression, TrackerKind::kJs),
            "<script>var a = 'xy';  b();</script><script src='https://unit.example/u.js'></script>");
  EXPECT_EQ(b.At(TrackerEvent::kImpression, TrackerKind::kImg),
            "<img src='https://imp.example/p?a=1&amp;b=&#39;2&#39;' width='0' height='0' alt='' "
            "style='width: 0px; height: 0px;' />");
  EXPECT_EQ(b.At(TrackerEvent::kImpression, TrackerKind::kIframe), "");
  EXPECT_EQ(b.At(TrackerEvent::kClick, TrackerKind::kIframe), "<iframe src='https://c.example/f'></iframe>");
  EXPECT_EQ(
      b.At(TrackerEvent::kViewable, TrackerKind::kImg),
      "<img src='https://view.example/v' width='0' height='0' alt='' style='width: 0px; height: 0px;' />");
  EXPECT_TRUE(b.Empty(TrackerEvent::kClick) == false);
  EXPECT_EQ(b.Group(TrackerEvent::kImpression), b.At(TrackerEvent::kImpression, TrackerKind::kImg) +
                                                    b.At(TrackerEvent::kImpression, TrackerKind::kJs));
  const std::string all =
      b.Group(TrackerEvent::kImpression) + b.Group(TrackerEvent::kViewable) + b.Group(TrackerEvent::kClick);
  EXPECT_EQ(all.find("skip.example"), std::string::npos);
}

TEST(BannerTrackers, ImpressionTrackersInThePageTheOthersInTheSlotConfiguration) {
  const ToviraOutput ctx = Render(Winner("B_IMG"), Context(), FullTrackers());
  // Impression trackers are written into the page as they are.
  EXPECT_NE(ctx.Html.find("<script src='https://imp.example/t.js'></script>"), std::string::npos);
  // Viewable and click trackers travel as data, inserted by the runtime.
  const Slot slot = SlotOf(ctx.Html);
  EXPECT_EQ(slot.config.viewableTrackers, "<script>var seen = 'v';</script>");
  EXPECT_EQ(
      slot.config.clickTrackers,
      "<img src='https://clk.example/c' width='0' height='0' alt='' style='width: 0px; height: 0px;' />");
  const std::string elements = ctx.Html.substr(0, slot.at);
  EXPECT_EQ(elements.find("var seen"), std::string::npos);
  EXPECT_EQ(elements.find("clk.example"), std::string::npos);
}

// ---- fragments ----

TEST(BannerFragments, ImageWithClickTrackers) {
  const ToviraOutput ctx = Render(Winner("B_IMG"), Context(), FullTrackers());
  const std::vector<std::string> expected = {"div#test-adtok01",
                                             "div#viewImp_tok01",
                                             "a#checkclimg_tok01",
                                             "img",
                                             "div#beacon_tok01",
                                             "img",
                                             "div#track_tok01",
                                             "div#viewble_tok01",
                                             "img",
                                             "script",
                                             "iframe",   // impression trackers: img, js, iframe
                                             "script"};  // the runtime's banner slot
  EXPECT_EQ(Outline(ctx.Html), expected) << ctx.Html;
  const auto tags = ScanTags(ctx.Html);
  EXPECT_EQ(tags[2].attrs.at("href"), ctx.ClickUrl);
  EXPECT_EQ(tags[2].attrs.at("target"), "_blank");
  EXPECT_EQ(tags[3].attrs.at("src"), "https://img.example/creative.png");
  EXPECT_EQ(tags[3].attrs.at("width"), "300");
  EXPECT_EQ(tags[3].attrs.at("height"), "250");
  EXPECT_EQ(tags[5].attrs.at("src"), ctx.ImpUrl);
  EXPECT_NE(ctx.Html.find("<a id='checkclimg_tok01'  href='"), std::string::npos);
  EXPECT_NE(ctx.Html.find("' target='_blank' >"), std::string::npos);
  // The anchor is itself the click through this server: no click beacon.
  const Slot slot = SlotOf(ctx.Html);
  EXPECT_EQ(slot.config.clicks, "anchor");
  EXPECT_EQ(slot.config.suffix, "tok01");
  EXPECT_EQ(slot.config.viewability, "https://cdn.example/oav.js");
  EXPECT_EQ(ctx.DeliveryAdType, "Direct");
  EXPECT_TRUE(ctx.Internal_ad);
  EXPECT_EQ(ctx.FinalAdsourceType, "");
  EXPECT_EQ(QueryPairs(ctx.ClickUrl)[5].second, kLanding);
}

TEST(BannerFragments, ImageWithoutClickTrackersUsesThePlainAnchor) {
  const ToviraOutput ctx = Render(Winner("B_IMG"), Context(), TrackerBuckets{});
  EXPECT_EQ(Outline(ctx.Html), (std::vector<std::string>{"div#test-adtok01", "div#viewImp_tok01", "a", "img",
                                                         "div#beacon_tok01", "img", "script"}))
      << ctx.Html;
  EXPECT_NE(ctx.Html.find("<a href='" + ctx.ClickUrl + "' target='_blank'>"), std::string::npos);
  const Slot slot = SlotOf(ctx.Html);
  EXPECT_EQ(slot.config.clickTrackers, "");
  EXPECT_EQ(slot.config.viewableTrackers, "");
  EXPECT_EQ(ctx.Html.find("Trackers\""), std::string::npos);  // left out when empty
}

TEST(BannerFragments, Html5PassesTheLandingPageAsClickTagAndCountsClicksOnBlur) {
  const ToviraOutput ctx = Render(Winner("B_HTML"), Context(), FullTrackers());
  const std::vector<std::string> expected = {"div#test-adtok01",
                                             "div#viewImp_tok01",
                                             "div#ad_tok01",
                                             "iframe#rv-h5-tok01",
                                             "div#beacon_tok01",
                                             "img",
                                             "div#track_tok01",
                                             "div#viewble_tok01",
                                             "img",
                                             "script",
                                             "iframe",
                                             "script"};
  EXPECT_EQ(Outline(ctx.Html), expected) << ctx.Html;
  const auto tags = ScanTags(ctx.Html);
  const auto& frame = tags[3].attrs;
  EXPECT_EQ(frame.count("onclick"), 0u);  // no page code in attributes
  EXPECT_EQ(frame.at("name"), "rv-h5-tok01");
  const std::string& src = frame.at("src");
  ASSERT_TRUE(src.starts_with("https://h5.example/creative.png?clickTag=")) << src;
  EXPECT_EQ(QueryPairs(src), (std::vector<std::pair<std::string, std::string>>{{"clickTag", kLanding}}));
  EXPECT_EQ(frame.at("style"), "width: 300px; height: 250px; border: 0");
  EXPECT_EQ(tags[2].attrs.at("style"), "width:300px;height:250px;");
  const Slot slot = SlotOf(ctx.Html);
  EXPECT_EQ(slot.config.clicks, "frame");
  EXPECT_EQ(slot.config.clickUrl,
            BuildTrackingUrls(Winner("B_HTML"), Context(), kLanding, Settings()).click_beacon);
}

TEST(BannerFragments, ThirdPartyTagIsWrittenRawInsideTheClickBox) {
  const ToviraOutput ctx = Render(Winner("B_TAG"), Context(), TrackerBuckets{});
  EXPECT_EQ(ctx.FinalAdsourceType, "ThirdPartyTag");
  EXPECT_EQ(Outline(ctx.Html),
            (std::vector<std::string>{"div#test-adtok01", "div#viewImp_tok01", "div#checkclktr_tok01",
                                      "script", "div#beacon_tok01", "img", "script"}))
      << ctx.Html;
  EXPECT_NE(ctx.Html.find(
                "height: 250px;'><script src='https://adv.example/tag.js'></script><div id='beacon_tok01'"),
            std::string::npos)
      << ctx.Html;
  EXPECT_EQ(ctx.Html.find("CDATA"), std::string::npos);
  EXPECT_NE(ctx.Html.find(" />"
                          "</div></div>"),
            std::string::npos);
  const auto tags = ScanTags(ctx.Html);
  EXPECT_EQ(tags[2].attrs.at("style"), "cursor: pointer;width: 300px; height: 250px;");
  // Without click trackers the box still counts clicks through the beacon.
  const Slot slot = SlotOf(ctx.Html);
  EXPECT_EQ(slot.config.clicks, "box");
  EXPECT_EQ(slot.config.clickBox, "");  // the runtime's default, checkclktr_ + suffix
  EXPECT_EQ(QueryPairs(slot.config.clickUrl).back(), (std::pair<std::string, std::string>{"loc", kReferer}));
}

TEST(BannerFragments, LinkShowsThePlatformImageWithoutALandingPage) {
  const ToviraOutput ctx = Render(Winner("B_LINK"), Context(), FullTrackers());
  const auto tags = ScanTags(ctx.Html);
  EXPECT_EQ(Outline(ctx.Html),
            (std::vector<std::string>{"div#test-adtok01", "div#viewImp_tok01", "div#checkclktr_tok01", "img",
                                      "div#beacon_tok01", "img", "div#track_tok01", "div#viewble_tok01",
                                      "img", "script", "iframe", "script"}))
      << ctx.Html;
  EXPECT_EQ(tags[3].attrs.at("src"), "https://cdn.example/link.png?s=1&amp;t=2");
  EXPECT_NE(ctx.Html.find("border='0' /></div> <div id='beacon_tok01'"), std::string::npos);
  EXPECT_EQ(ctx.Html.find("<a "), std::string::npos);
  // The click trackers run when the box is clicked.
  const Slot slot = SlotOf(ctx.Html);
  EXPECT_EQ(slot.config.clicks, "box");
  EXPECT_NE(slot.config.clickTrackers.find("clk.example"), std::string::npos);
}

TEST(BannerFragments, OtherAdtypeShowsNothingAndIsNotDelivered) {
  // A video source, an unknown kind and a kind in the wrong case.
  for (const char* adtype : {"V_VAST", "B_XYZ", "b_img", ""}) {
    SCOPED_TRACE(adtype);
    ToviraOutput start = Context();
    start.Html = "earlier";
    const ToviraOutput ctx = Render(Winner(adtype), start, FullTrackers());
    EXPECT_EQ(ctx.Html, "earlier");
    EXPECT_FALSE(ctx.Internal_ad);  // the walk goes on to the next level
    EXPECT_EQ(ctx.DeliveryAdType, "");
    EXPECT_TRUE(ctx.ImpUrl.empty());
  }
}

TEST(BannerFragments, MalformedSrcObjStillBuildsWithEmptyLandingPage) {
  AdSourceDetails winner = Winner("B_LINK");
  winner.Src_Obj = "{not json";
  const ToviraOutput ctx = Render(winner, Context(), TrackerBuckets{});
  EXPECT_EQ(QueryPairs(ctx.ClickUrl)[5], (std::pair<std::string, std::string>{"url", ""}));
  EXPECT_EQ(ScanTags(ctx.Html)[3].attrs.at("src"), "");
  EXPECT_TRUE(ctx.Internal_ad);
}

TEST(BannerFragments, HostileValuesNeverLeaveTheirQueryValueOrString) {
  for (const char* adtype : {"B_IMG", "B_HTML", "B_TAG", "B_LINK"}) {
    std::vector<Tracker_Data> hostile = AdsourceTrackers();
    hostile.push_back({"3", "2", "<script>var q = \"it's\"; </script><!-- ]); -->"});
    const ToviraOutput ctx = Render(Winner(adtype), Context(), GatherTrackers(hostile, {}));
    const Slot slot = SlotOf(ctx.Html);
    // The Referer's quotes, script end and markup appear only percent-encoded
    // in the elements; in the runtime call they are JSON data, where an
    // apostrophe is escaped too.
    for (const char* raw : {"'x", "x\"", "</script><img", "onerror=", "<img src=x"}) {
      EXPECT_EQ(ctx.Html.substr(0, slot.at).find(raw), std::string::npos) << adtype << ": " << raw;
    }
    ASSERT_NE(slot.at, std::string::npos) << adtype;
    EXPECT_EQ(Count(ctx.Html.substr(slot.at), "'"), 2u) << adtype;  // only around 'banner'
    const auto tags = ScanTags(ctx.Html);
    for (const auto& tag : tags) EXPECT_EQ(tag.attrs.count("onerror"), 0u) << adtype;
    // Every script element ends at its own closing tag.
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(tags.begin(), tags.end(),
                                                     [](const Tag& tag) { return tag.name == "script"; })),
              Count(ctx.Html, "</script>"))
        << adtype;
    // One call, last, and its data reads back whole.
    EXPECT_EQ(slot.calls, 1u) << adtype;
    EXPECT_EQ(slot.at, ctx.Html.rfind("<script>")) << adtype;
    EXPECT_EQ(slot.config.viewableUrl, ctx.Viewable_Imp) << adtype;
    EXPECT_EQ(slot.config.requestId, "req-1") << adtype;
    EXPECT_NE(slot.config.clickTrackers.find("var q = \"it's\"; </script><!-- ]); -->"), std::string::npos)
        << adtype;
    const std::string& viewable = slot.config.viewableUrl;
    EXPECT_EQ(common::Query::Parse(viewable.substr(viewable.find('?') + 1)).Get("loc"), kReferer) << adtype;
  }
}

// ---- element token, wrapper, viewability ----

TEST(BannerToken, KeptWhenSafeElseDrawnAndStored) {
  struct Case {
    std::string given;
    bool kept;
  };
  const Case cases[] = {{"", false},    {"12345", true},           {"a0b1c2d3e4", true},
                        {"Ab_9", true}, {"1');alert(1)//", false}, {"x y", false},
                        {"x-y", false}};
  for (const auto& c : cases) {
    ToviraOutput ctx;
    ctx.Autorefreshrand = c.given;
    common::SeededRandom random(1);
    const std::string token = ElementToken(ctx, random);
    EXPECT_EQ(ctx.Autorefreshrand, token) << c.given;
    if (c.kept) {
      EXPECT_EQ(token, c.given);
    } else {
      EXPECT_EQ(token.size(), 10u) << c.given;
      EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    }
  }
}

TEST(BannerToken, EveryIdAndNameOfTheFragmentEndsInTheToken) {
  for (const char* given : {"", "77777"}) {
    ToviraOutput start = Context();
    start.Autorefreshrand = given;
    for (const char* adtype : {"B_IMG", "B_HTML", "B_TAG", "B_LINK"}) {
      const ToviraOutput ctx = Render(Winner(adtype), start, FullTrackers());
      const std::string& t = ctx.Autorefreshrand;
      ASSERT_FALSE(t.empty());
      if (*given) {
        EXPECT_EQ(t, given);
      }
      for (const auto& tag : ScanTags(ctx.Html)) {
        if (auto id = tag.attrs.find("id"); id != tag.attrs.end()) {
          EXPECT_TRUE(id->second.ends_with(t)) << adtype << " " << id->second;
        }
      }
      EXPECT_EQ(SlotOf(ctx.Html).config.suffix, t) << adtype;
    }
  }
}

TEST(BannerWrapper, ChosenByRefreshAndPrebidState) {
  struct Case {
    std::string autorefresh, multiad, adunit_type;
    std::string open;   // expected start of Html
    std::string close;  // expected just before the box hook
  };
  const Case cases[] = {
      {"yes", "yes", "PrebidPriority", "<div id='test-adtok01'><div id='checkclktr_", "</div></div></div>"},
      {"", "", "async", "<div id='test-adtok01'> <div id='viewImp_tok01'><div id='checkclktr_",
       "</div></div></div> </div>"},
      {"", "yes", "async", "<div id='checkclktr_", "/></div></div>"},
      {"", "", "PrebidPriority", "<div id='checkclktr_", "/></div></div>"},
  };
  for (const auto& c : cases) {
    ToviraOutput start = Context();
    start.Autorefresh = c.autorefresh;
    start.MultiadPrebidCal = c.multiad;
    start.Adunit_type = c.adunit_type;
    const ToviraOutput ctx = Render(Winner("B_TAG"), start, TrackerBuckets{});
    EXPECT_TRUE(ctx.Html.starts_with(c.open)) << c.adunit_type << ": " << ctx.Html.substr(0, 80);
    EXPECT_NE(ctx.Html.find(c.close + "<script>window.Tovira"), std::string::npos) << c.adunit_type;
  }
}

TEST(BannerViewability, ThresholdByHeight) {
  for (const auto& [height, percent] :
       {std::pair<std::int64_t, std::int64_t>{999, 75}, {1000, 30}, {250, 75}}) {
    ToviraOutput start = Context();
    start.Banner_Template.Height = height;
    const BannerConfig config = SlotOf(Render(Winner("B_IMG"), start, FullTrackers()).Html).config;
    EXPECT_EQ(config.percent, percent) << height;
    EXPECT_EQ(config.requestId, "req-1");
  }
}

// ---- adapter and multi-format ----

TEST(BannerAdapter, FillsTheAdapterAnswer) {
  ToviraOutput start = Context();
  start.Adunit_type = "Adapter";
  start.MultiadWinAdType = 2;
  start.MultiAdFormat = true;
  const ToviraOutput ctx = Render(Winner("B_IMG"), start, FullTrackers());
  std::string expected;
  for (char c : ctx.Html) expected += c == '"' ? std::string("\\\"") : std::string(1, c);
  EXPECT_EQ(ctx.AdapterHTML, expected);
  EXPECT_NE(ctx.AdapterHTML.find("\\\""), std::string::npos);  // the fixture has double quotes
  EXPECT_EQ(ctx.AdapterPrice, "2.5");
  EXPECT_EQ(ctx.AdapterFinalAdsource.Adsourceid, "as-1");
  EXPECT_EQ(SlotOf(ctx.Html).config.winningAdType, "");  // never for the adapter
}

TEST(BannerMultiFormat, WinningResponseOnlyForADirectMultiFormatWin) {
  struct Case {
    std::int64_t win_type;
    bool multi_format;
    bool expected;
  };
  for (const Case& c : {Case{2, true, true}, Case{1, true, false}, Case{2, false, false}}) {
    ToviraOutput start = Context();
    start.MultiadWinAdType = c.win_type;
    start.MultiAdFormat = c.multi_format;
    start.MultiAdFinalDir.Adsourceid = "as-1";
    start.MultiAdFinalDir.Name = "it's </script>";
    const ToviraOutput ctx = Render(Winner("B_IMG"), start, TrackerBuckets{});
    const BannerConfig config = SlotOf(ctx.Html).config;
    EXPECT_EQ(config.winningAdType, c.expected ? "Direct Ad" : "") << c.win_type;
    if (!c.expected) continue;
    EXPECT_NE(config.winningResponse.find(R"("name":"it's \u003c/script\u003e")"), std::string::npos)
        << config.winningResponse;
    EXPECT_EQ(ctx.Html.find("</script>\""), std::string::npos);
  }
}

// ---- win statistic ----

TEST(BannerWin, KeysCarryEachIdInItsPlace) {
  const ToviraOutput ctx = Context();
  const auto keys = addelivery::structure::EventKeysOf(ctx, Winner("B_IMG"));
  EXPECT_EQ(keys.publisher_id, "pub-1");
  EXPECT_EQ(keys.adunit_id, "unit-1");
  EXPECT_EQ(keys.provider_id, "prov-w");  // the winner's provider, not the context's
  EXPECT_EQ(keys.adsource_id, "as-1");
  EXPECT_EQ(keys.request_id, "req-1");
  EXPECT_EQ(keys.tag_id, "tag-1");
  EXPECT_EQ(keys.tag_temp_id, "tmpl-1");
  EXPECT_EQ(keys.provider_src_id, "psrc-1");
}

}  // namespace
