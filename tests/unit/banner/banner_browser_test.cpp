// The four banner fragments run in a real browser (headless Chromium, when
// installed): trackers fire, the viewable beacon fires once, clicks are
// counted, and a hostile Referer stays data.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "addelivery/ad/banner_markup.h"
#include "browser_page.h"

namespace {

using addelivery::structure::AdSourceDetails;
using addelivery::structure::ToviraOutput;
using addelivery::structure::Tracker_Data;
using banner_browser::BannerBrowser;
using banner_browser::kReferer;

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
    const addelivery::ad::BannerSettings settings{
        "http://", "127.0.0.1:9", "127.0.0.1:9", "127.0.0.1:9", (dir_ / "oav.js").string(), RuntimeBase()};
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
