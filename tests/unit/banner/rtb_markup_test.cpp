#include <gtest/gtest.h>

#include <string>

#include "addelivery/ad/banner_markup.h"
#include "common/random.h"

namespace addelivery::ad {
namespace {

adrtb::RTBResponse Winner(double price) {
  adrtb::RTBResponse r;
  r.Ads.Adtype = 1;
  r.Ads.Response.Cur = "USD";
  r.Ads.Response.Tracking = {"src-1", "req-1", "prov-1", "psrc-1", "0"};
  adrtb::Bid bid;
  bid.Price = price;
  bid.W = 300;
  bid.H = 250;
  bid.Adm = "<b>creative</b>";
  bid.Burl = "https://bill.test/?a=1&b='2'";
  r.Ads.Response.Seatbid.push_back({{bid}, "s"});
  return r;
}

TEST(RenderRtbBanner, BoxBillingPixelAndTrackingAfterTheSyncPixels) {
  structure::ToviraOutput ctx;
  ctx.Html = "<img width=0 height=0 src='https://sync.test/'>";
  ctx.Autorefreshrand = "tok";
  const BannerSettings settings{"https://", "ads.test", "", "", "https://cdn.test/v.js", "https://ads.test/"};
  common::SeededRandom random(1);
  RenderRtbBanner(Winner(2.5), TrackerBuckets{}, settings, ctx, random);
  EXPECT_TRUE(ctx.External_ad);
  EXPECT_EQ(ctx.DeliveryAdType, "RTB");
  EXPECT_EQ(ctx.Html.rfind("<img width=0 height=0 src='https://sync.test/'><div id='test-adtok'>", 0), 0u);
  EXPECT_NE(ctx.Html.find("<div id='ad_tok'  style='width:300px;height:250px;'><b>creative</b></div>"
                          "<img width=0 height=0 src='https://bill.test/?a=1&amp;b=&#39;2&#39;'>"),
            std::string::npos);
  // No click trackers: no track div; the runtime still counts the
  // impression and sends the click beacon from the bid's box.
  EXPECT_EQ(ctx.Html.find("track_tok"), std::string::npos);
  const std::string push = "push(['banner',";
  const std::size_t from = ctx.Html.find(push);
  ASSERT_NE(from, std::string::npos) << ctx.Html;
  const std::string json =
      ctx.Html.substr(from + push.size(), ctx.Html.find("]);</script>", from) - from - push.size());
  BannerConfig config;
  ASSERT_EQ(common::DecodeJson(json, config), "") << json;
  EXPECT_EQ(config.clicks, "box");
  EXPECT_EQ(config.clickBox, "ad_tok");
  EXPECT_EQ(config.impressionUrl.rfind("https://ads.test/Impression?req_id=req-1&adsource_id=src-1", 0), 0u);
  EXPECT_NE(config.impressionUrl.find("&won_price=2.5&res_cur=USD&loc=&owned_by=0"), std::string::npos);
  EXPECT_EQ(config.clickUrl.rfind("https://ads.test/Click?requestid=req-1&adsourceid=src-1", 0), 0u);
  EXPECT_EQ(config.viewableUrl, ctx.Viewable_Imp);
  EXPECT_EQ(ctx.Viewable_Imp.rfind("https://ads.test/Viewable_Imp?req_id=req-1&adsource_id=src-1", 0), 0u);
}

TEST(RenderRtbBanner, AdapterFields) {
  structure::ToviraOutput ctx;
  ctx.Adunit_type = "Adapter";
  const BannerSettings settings{"https://", "ads.test", "", "", "https://cdn.test/v.js", "https://ads.test/"};
  common::SeededRandom random(1);
  RenderRtbBanner(Winner(1.5), TrackerBuckets{}, settings, ctx, random);
  EXPECT_EQ(ctx.AdapterPrice, "1.500000");
  EXPECT_EQ(ctx.AdapterAdtype, "RTB_BANNER");
  EXPECT_EQ(ctx.AdapterFinalAdsource.Adsourceid, "src-1");
  EXPECT_EQ(ctx.AdapterHTML.find('"'), std::string::npos);
}

}  // namespace
}  // namespace addelivery::ad
