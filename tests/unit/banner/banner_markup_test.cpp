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

const Tag* FindScript(const std::vector<Tag>& tags, std::string_view needle) {
  for (const auto& tag : tags)
    if (tag.name == "script" && tag.body.find(needle) != std::string::npos) return &tag;
  return nullptr;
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

// The text of the single-quoted JS string that follows `prefix`.
std::string JsStringAfter(std::string_view script, std::string_view prefix) {
  const std::size_t start = script.find(prefix);
  if (start == std::string_view::npos) return "MISSING";
  const std::size_t from = start + prefix.size();
  return std::string(script.substr(from, script.find('\'', from) - from));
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
  return BannerSettings{"https://", "ads.example", "img.example", "h5.example", "https://cdn.example/oav.js"};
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

TEST(BannerTrackers, ScriptCloseIsEscapedOnlyWhereItSitsInAScriptString) {
  const ToviraOutput ctx = Render(Winner("B_IMG"), Context(), FullTrackers());
  // Impression trackers are written into the page as they are.
  EXPECT_NE(ctx.Html.find("<script src='https://imp.example/t.js'></script>"), std::string::npos);
  // Viewable and click trackers travel inside script strings.
  EXPECT_NE(ctx.Viewable_Html.find("<script>var seen = \\'v\\';<\\/script>"), std::string::npos)
      << ctx.Viewable_Html;
  EXPECT_EQ(ctx.Viewable_Html.find("</script>"), std::string::npos);
  const auto tags = ScanTags(ctx.Html);
  const Tag* check = FindScript(tags, "function check_tok01()");
  ASSERT_NE(check, nullptr);
  EXPECT_NE(check->body.find("https://clk.example/c"), std::string::npos);
  EXPECT_NE(check->body.find("getElementById('track_tok01')"), std::string::npos);
}

// ---- fragments ----

TEST(BannerFragments, ImageWithClickTrackers) {
  const ToviraOutput ctx = Render(Winner("B_IMG"), Context(), FullTrackers());
  const std::vector<std::string> expected = {"div#test-adtok01",
                                             "div#viewImp_tok01",
                                             "script",  // check_ script
                                             "a#checkclimg_tok01",
                                             "img",
                                             "div#beacon_tok01",
                                             "img",
                                             "div#track_tok01",
                                             "div#viewble_tok01",
                                             "img",
                                             "script",
                                             "iframe",  // impression trackers: img, js, iframe
                                             "script",  // anchor hook
                                             "script",
                                             "script"};  // viewability script: loader, then inline
  EXPECT_EQ(Outline(ctx.Html), expected) << ctx.Html;
  const auto tags = ScanTags(ctx.Html);
  EXPECT_EQ(tags[3].attrs.at("href"), ctx.ClickUrl);
  EXPECT_EQ(tags[3].attrs.at("target"), "_blank");
  EXPECT_EQ(tags[4].attrs.at("src"), "https://img.example/creative.png");
  EXPECT_EQ(tags[4].attrs.at("width"), "300");
  EXPECT_EQ(tags[4].attrs.at("height"), "250");
  EXPECT_EQ(tags[6].attrs.at("src"), ctx.ImpUrl);
  EXPECT_NE(tags[12].body.find("getElementById('checkclimg_tok01')"), std::string::npos);
  EXPECT_NE(tags[12].body.find("check_tok01()"), std::string::npos);
  EXPECT_EQ(tags[13].attrs.at("src"), "https://cdn.example/oav.js");
  EXPECT_NE(ctx.Html.find("<a id='checkclimg_tok01'  href='"), std::string::npos);
  EXPECT_NE(ctx.Html.find("' target='_blank' >"), std::string::npos);
  EXPECT_EQ(ctx.DeliveryAdType, "Direct");
  EXPECT_TRUE(ctx.Internal_ad);
  EXPECT_EQ(ctx.FinalAdsourceType, "");
  EXPECT_EQ(QueryPairs(ctx.ClickUrl)[5].second, kLanding);
}

TEST(BannerFragments, ImageWithoutClickTrackersUsesThePlainAnchor) {
  const ToviraOutput ctx = Render(Winner("B_IMG"), Context(), TrackerBuckets{});
  EXPECT_EQ(Outline(ctx.Html), (std::vector<std::string>{"div#test-adtok01", "div#viewImp_tok01", "a", "img",
                                                         "div#beacon_tok01", "img", "script", "script"}))
      << ctx.Html;
  EXPECT_NE(ctx.Html.find("<a href='" + ctx.ClickUrl + "' target='_blank'>"), std::string::npos);
  EXPECT_EQ(ctx.Html.find("check_tok01"), std::string::npos);
  EXPECT_EQ(ctx.Html.find("checkclk_tok01"), std::string::npos);  // B_IMG has no box hook
  EXPECT_EQ(ctx.Viewable_Html, "");
}

TEST(BannerFragments, Html5PassesTheLandingPageAsClickTagAndCountsClicksOnBlur) {
  const ToviraOutput ctx = Render(Winner("B_HTML"), Context(), FullTrackers());
  const std::vector<std::string> expected = {"div#test-adtok01",
                                             "div#viewImp_tok01",
                                             "script",  // checkHTML_ script
                                             "div#ad_tok01",
                                             "iframe#rv-h5-tok01",
                                             "div#beacon_tok01",
                                             "img",
                                             "div#track_tok01",
                                             "div#viewble_tok01",
                                             "img",
                                             "script",
                                             "iframe",
                                             "script",
                                             "script",   // viewability script
                                             "script"};  // blur script
  EXPECT_EQ(Outline(ctx.Html), expected) << ctx.Html;
  const auto tags = ScanTags(ctx.Html);
  const auto& frame = tags[4].attrs;
  EXPECT_EQ(frame.at("onclick"), "return checkHTML_tok01()");
  EXPECT_EQ(frame.at("name"), "rv-h5-tok01");
  const std::string& src = frame.at("src");
  ASSERT_TRUE(src.starts_with("https://h5.example/creative.png?clickTag=")) << src;
  EXPECT_EQ(QueryPairs(src), (std::vector<std::pair<std::string, std::string>>{{"clickTag", kLanding}}));
  EXPECT_EQ(frame.at("style"), "width: 300px; height: 250px; border: 0");
  EXPECT_EQ(tags[3].attrs.at("style"), "width:300px;height:250px;");
  EXPECT_NE(tags[2].body.find("function checkHTML_tok01()"), std::string::npos);
  const Tag* blur = FindScript(tags, "addEventListener('blur'");
  ASSERT_NE(blur, nullptr);
  EXPECT_NE(blur->body.find("'rv-h5-tok01'"), std::string::npos);
  EXPECT_NE(blur->body.find("'bannertok01'"), std::string::npos);
  EXPECT_EQ(JsStringAfter(blur->body, "var ClickD = '"),
            BuildTrackingUrls(Winner("B_HTML"), Context(), kLanding, Settings()).click_beacon);
}

TEST(BannerFragments, ThirdPartyTagIsWrittenRawInsideTheClickBox) {
  const ToviraOutput ctx = Render(Winner("B_TAG"), Context(), TrackerBuckets{});
  EXPECT_EQ(ctx.FinalAdsourceType, "ThirdPartyTag");
  EXPECT_EQ(Outline(ctx.Html), (std::vector<std::string>{"div#test-adtok01", "div#viewImp_tok01", "script",
                                                         "div#checkclktr_tok01", "script", "div#beacon_tok01",
                                                         "img", "script", "script", "script"}))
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
  EXPECT_EQ(tags[3].attrs.at("style"), "cursor: pointer;width: 300px; height: 250px;");
  // Without click trackers the box still counts clicks through the beacon.
  EXPECT_NE(tags[2].body.find("function checkclk_tok01()"), std::string::npos);
  EXPECT_EQ(QueryPairs(JsStringAfter(tags[2].body, "var ClickD = '")).back(),
            (std::pair<std::string, std::string>{"loc", kReferer}));
  EXPECT_NE(tags[7].body.find("getElementById('checkclktr_tok01')"), std::string::npos);
  EXPECT_NE(tags[7].body.find("checkclk_tok01()"), std::string::npos);
}

TEST(BannerFragments, LinkShowsThePlatformImageWithoutALandingPage) {
  const ToviraOutput ctx = Render(Winner("B_LINK"), Context(), FullTrackers());
  const auto tags = ScanTags(ctx.Html);
  EXPECT_EQ(Outline(ctx.Html), (std::vector<std::string>{"div#test-adtok01", "div#viewImp_tok01", "script",
                                                         "div#checkclktr_tok01", "img", "div#beacon_tok01",
                                                         "img", "div#track_tok01", "div#viewble_tok01", "img",
                                                         "script", "iframe", "script", "script", "script"}))
      << ctx.Html;
  EXPECT_EQ(tags[4].attrs.at("src"), "https://cdn.example/link.png?s=1&amp;t=2");
  EXPECT_NE(ctx.Html.find("border='0' /></div> <div id='beacon_tok01'"), std::string::npos);
  EXPECT_EQ(ctx.Html.find("<a "), std::string::npos);
  // The click trackers run when the box is clicked.
  EXPECT_NE(tags[2].body.find("mainDIVclicktok01"), std::string::npos);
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
  EXPECT_EQ(ScanTags(ctx.Html)[4].attrs.at("src"), "");
  EXPECT_TRUE(ctx.Internal_ad);
}

TEST(BannerFragments, HostileRefererNeverLeavesItsQueryValue) {
  for (const char* adtype : {"B_IMG", "B_HTML", "B_TAG", "B_LINK"}) {
    const ToviraOutput ctx = Render(Winner(adtype), Context(), FullTrackers());
    // The Referer's quotes, script end and markup appear only percent-encoded.
    for (const char* raw : {"'x", "x\"", "</script><img", "onerror=", "<img src=x"}) {
      EXPECT_EQ(ctx.Html.find(raw), std::string::npos) << adtype << ": " << raw;
    }
    const auto tags = ScanTags(ctx.Html);
    for (const auto& tag : tags) EXPECT_EQ(tag.attrs.count("onerror"), 0u) << adtype;
    // Every script element ends at its own closing tag.
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(tags.begin(), tags.end(),
                                                     [](const Tag& tag) { return tag.name == "script"; })),
              Count(ctx.Html, "</script>"))
        << adtype;
    const Tag* view = FindScript(tags, "checkViewability");
    ASSERT_NE(view, nullptr) << adtype;
    const std::string viewable = JsStringAfter(view->body, "var ViewableImp = '");
    EXPECT_EQ(viewable, ctx.Viewable_Imp) << adtype;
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
      EXPECT_NE(ctx.Html.find("'reqIDAuto" + t + "'"), std::string::npos) << adtype;
      EXPECT_NE(ctx.Html.find("var oav" + t + ";"), std::string::npos) << adtype;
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
      {"yes", "yes", "PrebidPriority", "<div id='test-adtok01'><script>", "</div></div></div>"},
      {"", "", "async", "<div id='test-adtok01'> <div id='viewImp_tok01'><script>",
       "</div></div></div> </div>"},
      {"", "yes", "async", "<script>", "/></div></div>"},
      {"", "", "PrebidPriority", "<script>", "/></div></div>"},
  };
  for (const auto& c : cases) {
    ToviraOutput start = Context();
    start.Autorefresh = c.autorefresh;
    start.MultiadPrebidCal = c.multiad;
    start.Adunit_type = c.adunit_type;
    const ToviraOutput ctx = Render(Winner("B_TAG"), start, TrackerBuckets{});
    EXPECT_TRUE(ctx.Html.starts_with(c.open)) << c.adunit_type << ": " << ctx.Html.substr(0, 80);
    EXPECT_NE(ctx.Html.find(c.close + "<script>var checkclktrEl"), std::string::npos) << c.adunit_type;
  }
}

TEST(BannerViewability, ThresholdByHeightAndBeaconGuard) {
  struct Case {
    std::int64_t height;
    std::string percent;
  };
  for (const Case& c : {Case{999, "75"}, Case{1000, "30"}, Case{250, "75"}}) {
    ToviraOutput start = Context();
    start.Banner_Template.Height = c.height;
    const ToviraOutput ctx = Render(Winner("B_IMG"), start, FullTrackers());
    const auto tags = ScanTags(ctx.Html);
    const Tag* view = FindScript(tags, "checkViewability");
    ASSERT_NE(view, nullptr);
    EXPECT_NE(view->body.find("var percent = " + c.percent + ";"), std::string::npos) << c.height;
    EXPECT_NE(view->body.find("getElementById('test-adtok01')"), std::string::npos);
    // Measurements are logged only when the page asks (viewability.js reads it).
    EXPECT_EQ(view->body.find("DEBUG_MODE"), std::string::npos);
    EXPECT_NE(view->body.find("new OpenAdViewability()"), std::string::npos);
    EXPECT_NE(view->body.find("localStorage.setItem('reqIDAutotok01', 'req-1')"), std::string::npos);
    EXPECT_NE(view->body.find("searchParams.get('req_id') == localStorage.getItem('reqIDAutotok01')"),
              std::string::npos);
    // The viewable trackers run inside the callback before the beacon.
    const std::size_t trackers = view->body.find("mainDIVviewtok01");
    const std::size_t beacon = view->body.find("open('GET', ViewableImp");
    ASSERT_NE(trackers, std::string::npos);
    EXPECT_LT(trackers, beacon);
    EXPECT_LT(beacon, view->body.find("removeItem('reqIDAutotok01')"));
  }
}

TEST(BannerViewability, ViewableHtmlKeptWithoutViewableTrackers) {
  ToviraOutput start = Context();
  start.Viewable_Html = "existing();";
  const ToviraOutput ctx = Render(Winner("B_IMG"), start, TrackerBuckets{});
  EXPECT_EQ(ctx.Viewable_Html, "existing();");
  EXPECT_NE(ctx.Html.find("existing();"), std::string::npos);
  EXPECT_EQ(ctx.Html.find("viewble_"), std::string::npos);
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
  EXPECT_EQ(ctx.Html.find("Winning Ad Type"), std::string::npos);  // never for the adapter
}

TEST(BannerMultiFormat, ConsoleScriptOnlyForADirectMultiFormatWin) {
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
    const auto tags = ScanTags(ctx.Html);
    const Tag* console = FindScript(tags, "Winning Ad Type : Direct Ad");
    EXPECT_EQ(console != nullptr, c.expected) << c.win_type;
    if (console == nullptr) continue;
    EXPECT_EQ(&tags.back(), console);  // appended last
    EXPECT_NE(console->body.find("Winning Response :"), std::string::npos);
    EXPECT_NE(console->body.find(R"(\"name\":\"it\'s \\u003c/script\\u003e\")"), std::string::npos)
        << console->body;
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
