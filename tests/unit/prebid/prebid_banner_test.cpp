#include "addelivery/ad/prebid_banner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "addelivery/ad/page_runtime.h"
#include "addelivery/fetching/convert_js.h"
#include "common/json_binding.h"
#include "common/url.h"

namespace addelivery::ad {
namespace {

using common::JsonValue;
using structure::AdSourceDetails;
using structure::ToviraOutput;

const PrebidPageSettings kSettings{"https://lib.example/js",       "https://player.example",
                                   "https://ads.example/",         "https://cdn.example/jquery.min.js",
                                   "https://cdn.example/tiny.mp4", {"https://", "ads.example"}};
const multiCurrency::CurrencyTable kRates{true, true, 1300};

AdSourceDetails Source(const std::string& id, const std::string& src_obj) {
  AdSourceDetails s;
  s.Adsourceid = id;
  s.Request_id = "req-" + id;
  s.Adformat = "Banner";
  s.Bidprice = "0.5";
  s.Src_Obj = src_obj;
  return s;
}

ToviraOutput Context() {
  ToviraOutput ctx;
  ctx.Adunit_type = "async";
  ctx.Adunit_details.Adunit_id = "u-1";
  ctx.Adunit_details.Width = 300;
  ctx.Adunit_details.Height = 250;
  ctx.Tag_id = "t-1";
  ctx.Bidding_currency = "USD";
  ctx.Account_currency = "USD";
  ctx.Request_Id = "2f1c2b4a-5d6e-4f70-8a9b-0c1d2e3f4a5b";
  ctx.Autorefreshrand = "abcdef0123";
  ctx.Temp_Generation.Template_type = "1";
  ctx.CORSDomain = "https://news.example";
  return ctx;
}

const std::vector<AdSourceDetails> kSources = {
    Source("s1", R"({"bidder":"tovira","params":{"tag_id":"x","server":"https://ads.example/"}})")};

TrackerBuckets Trackers() {
  TrackerBuckets t;
  t.text[static_cast<int>(TrackerEvent::kImpression)][static_cast<int>(TrackerKind::kImg)] =
      "<img src='https://t.example/imp'>";
  t.text[static_cast<int>(TrackerEvent::kClick)][static_cast<int>(TrackerKind::kJs)] =
      "<script>console.log(\"clicked\")</script>";
  return t;
}

// The script elements of a fragment, in order: the src of each, or its text.
struct Script {
  std::string src;
  std::string text;
};
std::vector<Script> Scripts(const std::string& html) {
  std::vector<Script> out;
  for (std::size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at)) {
    const std::size_t open_end = html.find('>', at);
    const std::size_t close = html.find("</script>", open_end);
    if (open_end == std::string::npos || close == std::string::npos) break;
    const std::string attributes = html.substr(at, open_end - at);
    Script script;
    if (const std::size_t src = attributes.find("src='"); src != std::string::npos) {
      script.src = attributes.substr(src + 5, attributes.find('\'', src + 5) - src - 5);
    }
    script.text = html.substr(open_end + 1, close - open_end - 1);
    out.push_back(script);
    at = close + 9;
  }
  return out;
}

// Runs `code` under node and returns what it printed; "SKIP" without node.
std::string Node(const std::string& code, const char* flag = "") {
  if (std::system("command -v node > /dev/null 2>&1") != 0) return "SKIP";
  char name[] = "/tmp/prebid_page_XXXXXX";
  const int fd = mkstemp(name);
  close(fd);
  std::ofstream(name) << code;
  const std::string command = std::string("node ") + flag + " " + name + " 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    if (pclose(pipe) != 0) out = "FAILED: " + out;
  }
  std::remove(name);
  return out;
}

void ExpectParses(const std::string& code) {
  const std::string out = Node(code, "--check");
  if (out == "SKIP") GTEST_SKIP() << "node is not installed";
  EXPECT_EQ(out, "") << code;
}

std::string Build(ToviraOutput& ctx, const std::vector<AdSourceDetails>& sources = kSources,
                  PrebidFormats formats = PrebidFormats::kBanner) {
  common::SeededRandom random(7);
  BuildPrebidBannerAd(ctx, sources, formats, Trackers(), kRates, kSettings, random);
  return ctx.Html;
}

// The configuration of the fragment's one call into the runtime.
JsonValue ConfigOf(const std::string& html) {
  const std::string call = "push(['prebid',";
  const std::size_t start = html.find(call);
  const std::size_t end = html.rfind("]);</script>");
  JsonValue config;
  if (start == std::string::npos || end == std::string::npos) return config;
  const std::string text = html.substr(start + call.size(), end - start - call.size());
  EXPECT_EQ(common::DecodeJson(text, config), "") << text;
  return config;
}

std::string Text(const JsonValue& config, const char* key) {
  const JsonValue* value = config.Find(key);
  return value && value->IsString() ? value->AsString() : "<absent>";
}

class PrebidBannerPage : public ::testing::Test {
 protected:
  void SetUp() override { InstallPageRuntime(MakeRuntimeScript("/* runtime */")); }
  void TearDown() override { InstallPageRuntime({}); }
};

TEST_F(PrebidBannerPage, EachVariantHasItsMarkupAndOneCallIntoTheRuntime) {
  struct Case {
    const char* name;
    const char* type;
    const char* autorefresh;
    const char* multiad;
    PrebidFormats formats;
    const char* iframe;
    bool adrend;
    bool inner_box;
  };
  const Case cases[] = {
      {"async", "async", "", "", PrebidFormats::kBanner, "width='444' height='300'", true, true},
      {"auto-refresh", "async", "yes", "", PrebidFormats::kBanner, "width='500' height='300'", false, false},
      {"prebid-priority", "PrebidPriority", "", "yes", PrebidFormats::kBanner, "width='300' height='300'",
       true, false},
      {"multi-format", "async", "", "", PrebidFormats::kBannerAndVideo, "width='444' height='300'", true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToviraOutput ctx = Context();
    ctx.Adunit_type = c.type;
    ctx.Autorefresh = c.autorefresh;
    ctx.MultiadPrebidCal = c.multiad;
    const std::string html = Build(ctx, kSources, c.formats);
    EXPECT_TRUE(ctx.External_ad);
    EXPECT_EQ(ctx.DeliveryAdType, "Prebid");
    EXPECT_NE(html.find("<iframe id='Prebid_abcdef0123'"), std::string::npos);
    EXPECT_NE(html.find(c.iframe), std::string::npos);
    EXPECT_EQ(html.find("<div id=\"adrend\"></div>") == 0, c.adrend);
    EXPECT_EQ(html.find("<div id='autoref-adabcdef0123'>") != std::string::npos, c.adrend);
    EXPECT_EQ(html.find("<div id='viewImp_abcdef0123'>") != std::string::npos, c.inner_box);
    EXPECT_NE(html.find("<div id='clk_abcdef0123'></div><div id='track_abcdef0123'></div>"),
              std::string::npos);
    EXPECT_EQ(html.find("viewble_abcdef0123"), std::string::npos);  // no viewable trackers

    // Neither Prebid.js nor the player is loaded by the fragment: the
    // runtime fetches them when the slot needs them.
    const std::vector<Script> scripts = Scripts(html);
    std::vector<std::string> sources;
    for (const Script& s : scripts) sources.push_back(s.src);
    EXPECT_EQ(sources, (std::vector<std::string>{"https://ads.example" + PageRuntime().path, ""}));
    EXPECT_EQ(scripts.back().text.find("function"), std::string::npos);
    ExpectParses(scripts.back().text);
    // The async tag writes the markup with its lines joined.
    ExpectParses(fetching::ConvertJs(html));

    const JsonValue config = ConfigOf(html);
    EXPECT_EQ(Text(config, "suffix"), "abcdef0123");
    EXPECT_EQ(Text(config, "prebidUrl"), "https://lib.example/js/tovira-prebid.js");
    EXPECT_EQ(Text(config, "viewability"), "https://lib.example/js/viewability.js");
    EXPECT_EQ(Text(config, "base"), "https://ads.example/");
    EXPECT_EQ(Text(config, "requestId"), ctx.Request_Id);
    EXPECT_EQ(*config.Find("video"), JsonValue(c.formats == PrebidFormats::kBannerAndVideo));
    EXPECT_EQ(*config.Find("autoRefresh"), JsonValue(std::string(c.autorefresh) == "yes"));
    EXPECT_EQ(*config.Find("width"), JsonValue(300));
    EXPECT_EQ(config.Find("bids")->Find("Bidder_Details")->AsArray().size(), 1u);
    EXPECT_EQ(*config.Find("rates")->Find("USD")->Find("KRW"), JsonValue(1300));
  }
}

TEST_F(PrebidBannerPage, AnEmptyElementTokenIsDrawnAndStoredBack) {
  ToviraOutput ctx = Context();
  ctx.Autorefreshrand.clear();
  const std::string html = Build(ctx);
  ASSERT_EQ(ctx.Autorefreshrand.size(), 10u);
  const std::string& t = ctx.Autorefreshrand;
  EXPECT_NE(html.find("<div id='test-ad" + t + "'>"), std::string::npos);
  EXPECT_NE(html.find("<iframe id='Prebid_" + t + "'"), std::string::npos);
  EXPECT_EQ(Text(ConfigOf(html), "suffix"), t);
  EXPECT_NE(Text(ConfigOf(html), "auction"), t);
}

TEST_F(PrebidBannerPage, FollowUpCallsGetTheirShortAnswers) {
  ToviraOutput won = Context();
  won.Is_Prebidwon = "Yes";
  EXPECT_EQ(Build(won), "Prebidwon");
  EXPECT_TRUE(won.External_ad);

  ToviraOutput next = Context();
  next.NextPriority = true;
  JsonValue bidders;
  ASSERT_EQ(common::DecodeJson(Build(next), bidders), "");
  EXPECT_EQ(*bidders.Find("MarketPlace"), JsonValue("no"));
  EXPECT_EQ(bidders.Find("Bidder_Details")->AsArray().size(), 1u);

  ToviraOutput other = Context();
  other.Adunit_type = "VideoVast";
  other.Html = "before";
  EXPECT_EQ(Build(other), "before");
  EXPECT_FALSE(other.External_ad);
}

TEST_F(PrebidBannerPage, MultiFormatLevelsTellThePageToAskForTheDecision) {
  ToviraOutput ctx = Context();
  ctx.MultiAdFormat = true;
  ctx.MultiAdformatPriority = 2;
  ctx.NextPriority = true;
  JsonValue bidders;
  ASSERT_EQ(common::DecodeJson(Build(ctx), bidders), "");
  EXPECT_EQ(*bidders.Find("MarketPlace"), JsonValue("yes"));
  EXPECT_EQ(*bidders.Find("MultiAdformatPriority"), JsonValue(2));
  EXPECT_EQ(*bidders.Find("Addelivery_Tag"), JsonValue("no"));
}

TEST_F(PrebidBannerPage, TrackersTravelInTheConfigurationForTheRuntimeToInsert) {
  for (const char* callback : {"", "yes"}) {
    SCOPED_TRACE(callback);
    ToviraOutput ctx = Context();
    ctx.MultiadPrebidCal = callback;
    const JsonValue config = ConfigOf(Build(ctx));
    EXPECT_EQ(Text(config, "impressionTrackers"), "<img src='https://t.example/imp'>");
    EXPECT_EQ(Text(config, "clickTrackers"), "<script>console.log(\"clicked\")</script>");
    EXPECT_EQ(config.Find("viewableTrackers"), nullptr);
    EXPECT_TRUE(ctx.Viewable_Html.empty());
  }
}

// Bidder settings reach Prebid.js exactly as the catalogue holds them, and
// nothing in them can end the script or run as code.
TEST_F(PrebidBannerPage, HostileBidderSettingsStayData) {
  const std::string hostile =
      "q\\\"uote\\\\back</script><script>alert(1)</script>\xE2\x80\xA8line\xE2\x80\xA9para&amp;<!--'";
  const std::vector<AdSourceDetails> sources = {
      Source("bad", "not json at all"),
      Source("arr", "[1,2]"),
      Source("ok", R"({"bidder":"tovira","params":{"note":")" + hostile + R"("}})"),
  };
  ToviraOutput ctx = Context();
  const std::string html = Build(ctx, sources);
  const std::vector<Script> scripts = Scripts(html);
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(scripts.back().src, "");
  EXPECT_EQ(html.find("alert(1)</script>"), std::string::npos);
  EXPECT_EQ(html.find("not json"), std::string::npos);
  EXPECT_EQ(scripts.back().text.find('\''), scripts.back().text.find("'prebid'"));
  ExpectParses(scripts.back().text);

  // The call, run, hands the runtime the value unchanged.
  const std::string out =
      Node("globalThis.window = globalThis;\n" + scripts.back().text +
           "\nvar e = Tovira.que[0][1].bids.Bidder_Details;\n"
           "process.stdout.write(e.length + '|' + Buffer.from(e[0].params.note).toString('hex') + '|' + "
           "e[0].Request_URL);");
  if (out == "SKIP") GTEST_SKIP();
  std::string hex;
  // "\\\"" in the JSON source is a quote and "\\\\" a backslash.
  const std::string value =
      "q\"uote\\back</script><script>alert(1)</script>\xE2\x80\xA8line\xE2\x80\xA9para&amp;<!--'";
  for (unsigned char ch : value) {
    static const char* digits = "0123456789abcdef";
    hex += digits[ch >> 4];
    hex += digits[ch & 15];
  }
  EXPECT_EQ(
      out, "1|" + hex +
               "|https://ads.example/Ad_Request?req_id=req-ok&publisher_id=&adunit_id=u-1&provider_id="
               "&adsource_id=ok&tagid=t-1&tagtempid=&pro_src_id=&req_count=1&loc=https%3A%2F%2Fnews.example");
}

TEST_F(PrebidBannerPage, PassbackIsTheTemplatesOwnPercentEncoded) {
  ToviraOutput video = Context();
  video.Temp_Generation.Template_type = "2";
  video.Temp_Generation.Settings = R"({"Passback":{"url":"https://p.example/a.gif","linkOrTag":"img"}})";
  const std::string encoded = PrebidPassback(video, "abc");
  EXPECT_EQ(common::Unescape(encoded, common::Plus::kLiteral).value_or(""),
            "<div id='test-adabc'><img src='https://p.example/a.gif' width='300' height='250' alt='' "
            "style='width: 0px; height: 0px;' /></div>");
  EXPECT_EQ(encoded.find_first_of("<>'\" /"), std::string::npos);
  EXPECT_EQ(video.Viewable_Tagid, "test-adabc");

  ToviraOutput banner = Context();
  banner.Temp_Generation.Settings =
      R"({"Passback":{"url":"https://p.example/b.png","linkOrTag":"link","destination_url":"https://d.example"}})";
  banner.Banner_Template.Width = 728;
  banner.Banner_Template.Height = 90;
  EXPECT_EQ(
      common::Unescape(PrebidPassback(banner, "abc"), common::Plus::kLiteral).value_or(""),
      "<div id='test-adabc'><a href='https://d.example' target='_blank'><img src='https://p.example/b.png' "
      "width='728' height='90' alt='' title='' border='0' /></a></div>");
}

TEST_F(PrebidBannerPage, RatesLetPrebidConvertWithoutFetching) {
  JsonValue rates = PrebidRates(kRates);
  EXPECT_EQ(*rates.Find("USD")->Find("KRW"), JsonValue(1300));
  EXPECT_EQ(*rates.Find("KRW")->Find("USD"), JsonValue(1.0 / 1300));
  JsonValue none = PrebidRates({});
  EXPECT_EQ(none.Find("KRW"), nullptr);
  EXPECT_EQ(*none.Find("USD")->Find("USD"), JsonValue(1));
}

}  // namespace
}  // namespace addelivery::ad
