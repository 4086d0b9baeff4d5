// The RTB winner's banner run in a real browser (headless Chromium, when
// installed), as an async tag writes it and as the header-bidding adapter
// hands it to Prebid (its adapter text with white space collapsed): the
// bidder's creative shows, the impression is sent once, and a click runs
// the click trackers as written and sends the click beacon.

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "addelivery/ad/banner_markup.h"
#include "browser_page.h"

namespace {

using addelivery::structure::ToviraOutput;
using addelivery::structure::Tracker_Data;
using banner_browser::BannerBrowser;
using banner_browser::kReferer;

// Clicks the bid's box, then adds the RTB-specific facts to the report.
const char* kClickBox = R"(<script>
window.beforeReport = function () {
  var rtbBox = document.querySelector('[id^=ad_]');
  if (rtbBox) rtbBox.click();
};
</script>)";
const char* kMore = R"(<script>
window.afterReport = function () {
var creative = document.getElementById('creative');
document.getElementById('result').textContent += '\nimps=' +
  xhrs.filter(function (u) { return u.indexOf('/Impression?') >= 0; }).length +
  '\ncreative=' + (creative ? creative.getAttribute('data-k') : 'missing') +
  '\nclick_attr=' + window.clickAttr + '\ndollar=' + window.dollar;
};
</script>)";

// What the adapter flow makes of AdapterHTML for a banner bid's "adm":
// newlines removed, every run of white space made one space, trimmed.
std::string AdapterAdm(const std::string& html) {
  std::string adm;
  bool space = false;
  for (const char c : html) {
    if (c == '\n') continue;
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    if (space && !adm.empty()) adm += ' ';
    space = false;
    adm += c;
  }
  return adm;
}

TEST_F(BannerBrowser, RtbBannerCountsItsImpressionAndRunsItsClickTrackers) {
  const std::vector<Tracker_Data> trackers = {
      {"1", "2", "<script>window.impRan = (window.impRan || 0) + 1;</script>"},
      // Markup with attributes in double quotes, and text with "$" and "${":
      // both must reach the page as written.
      {"3", "2",
       "<script data-id=\"clk\">window.clickAttr = document.querySelector('[data-id=clk]') ? 'intact' : "
       "'mangled'; window.clickRan = (window.clickRan || 0) + 1;</script>"},
      {"3", "2", "<script>window.dollar = '${AUCTION_PRICE} $5';</script>"},
  };
  for (const std::string unit : {"async", "Adapter"}) {
    addelivery::adrtb::RTBResponse final;
    final.Ads.Adtype = 1;
    final.Ads.Response.Cur = "USD";
    final.Ads.Response.Tracking = {"src-1", "req-1", "prov-1", "psrc-1", "0"};
    addelivery::adrtb::Bid bid;
    bid.Price = 1.5;
    bid.W = 300;
    bid.H = 250;
    bid.Adm = "<div id=\"creative\" data-k=\"v\">Buy</div>";
    bid.Burl = "https://bill.test/b?p=1.5";
    final.Ads.Response.Seatbid.push_back({{bid}, "s"});

    ToviraOutput ctx;
    auto request = std::make_shared<net::HttpRequest>();
    request->headers = {{"Referer", kReferer}};
    ctx.R = request;
    ctx.Banner_Template.Height = 250;
    ctx.Adunit_type = unit;
    const addelivery::ad::BannerSettings settings{
        "http://", "127.0.0.1:9", "", "", (dir_ / "oav.js").string(), RuntimeBase()};
    addelivery::ad::RenderRtbBanner(final, addelivery::ad::GatherTrackers(trackers, {}), settings, ctx);

    const std::string fragment = unit == "Adapter" ? AdapterAdm(ctx.AdapterHTML) : ctx.Html;
    auto report = Load("rtb-" + unit, fragment + kClickBox, kMore);
    ASSERT_FALSE(report.empty()) << unit << ": the page did not report";
    EXPECT_EQ(report["errors"], "0") << unit;
    EXPECT_EQ(report["injected"], "undefined") << unit;
    EXPECT_EQ(report["creative"], "v") << unit;
    EXPECT_EQ(report["imp"], "1") << unit;
    EXPECT_EQ(report["imps"], "1") << unit;
    EXPECT_EQ(report["views"], "1") << unit;
    EXPECT_EQ(report["view_loc"], kReferer) << unit;
    EXPECT_EQ(report["click"], "1") << unit;
    EXPECT_EQ(report["click_attr"], "intact") << unit;
    EXPECT_EQ(report["dollar"], "${AUCTION_PRICE} $5") << unit;
    EXPECT_EQ(report["clicks"], "1") << unit;
    EXPECT_EQ(report["click_loc"], kReferer) << unit;
  }
}

}  // namespace
