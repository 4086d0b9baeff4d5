// The four banner fragments run in a real browser (headless Chromium, when
// installed): trackers fire, the viewable beacon fires once, clicks are
// counted, and a hostile Referer stays data.

#include <gtest/gtest.h>

#include "support/test_env.h"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "addelivery/ad/banner_markup.h"

namespace {

namespace fs = std::filesystem;
using addelivery::structure::AdSourceDetails;
using addelivery::structure::ToviraOutput;
using addelivery::structure::Tracker_Data;

const char* kChromium = "/usr/bin/chromium";
const std::string kReferer = "https://pub.example/a?q='x\"</script><img src=x onerror=window.injected=1>";

// A stand-in for the viewability library: reports the element and calls
// back three times, twice above the threshold.
const char* kViewability = R"(function OpenAdViewability() { this.DEBUG_MODE = false; }
OpenAdViewability.prototype.checkViewability = function (el, cb) {
  window.oavElement = el ? el.id : 'none';
  cb({percentViewable: 50}); cb({percentViewable: 100}); cb({percentViewable: 100});
};)";

// Records every XHR address and every uncaught error.
const char* kProbe = R"(<script>
var xhrs = []; var errs = [];
window.onerror = function (m) { errs.push(String(m)); };
var openXhr = XMLHttpRequest.prototype.open;
XMLHttpRequest.prototype.open = function (m, u) { xhrs.push(String(u)); return openXhr.apply(this, arguments); };
</script>)";

// Clicks the click box or anchor, then writes what happened as key=value
// lines into #result.
const char* kReport = R"(<script>
var box = document.querySelector('[id^=checkclimg_]') || document.querySelector('[id^=checkclktr_]');
if (box && box.onclick) box.onclick();
var views = xhrs.filter(function (u) { return u.indexOf('/Viewable_Imp?') >= 0; });
var clicks = xhrs.filter(function (u) { return u.indexOf('/Click?') >= 0; });
var lines = ['imp=' + window.impRan, 'view=' + window.viewRan, 'click=' + window.clickRan, 'tag=' + window.tagRan,
  'injected=' + window.injected, 'errors=' + errs.length, 'oav=' + window.oavElement,
  'views=' + views.length, 'clicks=' + clicks.length,
  'view_loc=' + (views.length ? new URL(views[0]).searchParams.get('loc') : ''),
  'click_loc=' + (clicks.length ? new URL(clicks[0]).searchParams.get('loc') : '')];
var pre = document.createElement('pre'); pre.id = 'result'; pre.textContent = lines.join('\n');
document.body.appendChild(pre);
</script>)";


std::string HtmlText(std::string text) {
  for (auto [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"},
                          {"&gt;", ">"},
                          {"&quot;", "\""},
                          {"&#39;", "'"},
                          {"&amp;", "&"}}) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

class BannerBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kChromium)) GTEST_SKIP() << kChromium << " is not installed";
    dir_ = fs::temp_directory_path() / ("tovira-banner-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "oav.js") << kViewability;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // Loads `fragment` in a page and returns the report lines.
  std::map<std::string, std::string> Load(const std::string& name, const std::string& fragment) {
    const fs::path page = dir_ / (name + ".html");
    std::ofstream(page) << "<html><head>" << kProbe << "</head><body>" << fragment << kReport
                        << "</body></html>";
    const std::string dom =
        test_support::Shell(std::string(kChromium) +
              " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
              "--disable-background-networking --disable-component-update --disable-sync "
              "--user-data-dir=" +
              (dir_ / ("profile-" + name)).string() + " --virtual-time-budget=3000 --dump-dom file://" +
              page.string() + " 2>/dev/null");
    std::map<std::string, std::string> report;
    const std::size_t start = dom.find("<pre id=\"result\">");
    if (start == std::string::npos) return report;
    const std::size_t from = start + 17;
    std::istringstream lines(HtmlText(dom.substr(from, dom.find("</pre>", from) - from)));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t eq = line.find('=');
      report[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return report;
  }

  fs::path dir_;
};

TEST_F(BannerBrowser, FragmentsRunTheirTrackersAndCountOnce) {
  const std::vector<Tracker_Data> trackers = {
      {"1", "2", "<script>window.impRan = (window.impRan || 0) + 1;</script>"},
      // A broken tracker beside a working one must not stop either the other
      // tracker or the beacon.
      {"2", "2", "<script>broken(;</script><script>window.viewRan = (window.viewRan || 0) + 1;</script>"},
      {"3", "2", "<script>window.clickRan = (window.clickRan || 0) + 1;</script>"},
  };
  struct Case {
    std::string adtype;
    std::string click;   // clickRan after one click on the box or anchor
    std::string beacon;  // click beacons sent by that click
  };
  const Case cases[] = {
      {"B_IMG", "1", "0"}, {"B_HTML", "undefined", "0"}, {"B_TAG", "1", "1"}, {"B_LINK", "1", "1"}};
  for (const auto& c : cases) {
    AdSourceDetails winner;
    winner.Adsourceid = "as-1";
    winner.Adtype = c.adtype;
    winner.Request_id = "req-1";
    winner.Src_Obj = R"({"clickthrough":"https://shop.example/p?a=1&b=2","platform_link":"x.png"})";
    winner.Thirdpartytag = "<script>window.tagRan = 1;</script>";
    winner.FileName = "c.png";
    ToviraOutput ctx;
    auto request = std::make_shared<net::HttpRequest>();
    request->headers = {{"Referer", kReferer}};
    ctx.R = request;
    ctx.Banner_Template.Width = 300;
    ctx.Banner_Template.Height = 250;
    ctx.Adunit_type = "async";
    const addelivery::ad::BannerSettings settings{"http://", "127.0.0.1:9", "127.0.0.1:9", "127.0.0.1:9",
                                                  (dir_ / "oav.js").string()};
    addelivery::ad::RenderBanner(winner, addelivery::ad::GatherTrackers(trackers, {}), settings, ctx);

    auto report = Load(c.adtype, ctx.Html);
    ASSERT_FALSE(report.empty()) << c.adtype << ": the page did not report";
    EXPECT_EQ(report["errors"], "0") << c.adtype;
    EXPECT_EQ(report["injected"], "undefined") << c.adtype;
    EXPECT_EQ(report["imp"], "1") << c.adtype;
    EXPECT_EQ(report["view"], "1") << c.adtype;
    EXPECT_EQ(report["views"], "1") << c.adtype;  // three callbacks, one beacon
    EXPECT_EQ(report["view_loc"], kReferer) << c.adtype;
    EXPECT_EQ(report["oav"], "test-ad" + ctx.Autorefreshrand) << c.adtype;
    EXPECT_EQ(report["click"], c.click) << c.adtype;
    EXPECT_EQ(report["clicks"], c.beacon) << c.adtype;
    if (c.beacon == "1") {
      EXPECT_EQ(report["click_loc"], kReferer) << c.adtype;
    }
    EXPECT_EQ(report["tag"], c.adtype == "B_TAG" ? "1" : "undefined") << c.adtype;
  }
}

}  // namespace
