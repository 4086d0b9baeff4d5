#include "addelivery/adrtb/prebid_tracking.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json_binding.h"
#include "common/url_signing.h"

namespace addelivery::adrtb {
namespace {

using common::JsonValue;

structure::AdSourceDetails Source() {
  structure::AdSourceDetails s;
  s.Adsourceid = "s-1";
  s.Request_id = "r-1";
  s.Publisher = "p-1";
  s.Provider = "pv-1";
  s.Provider_Src_id = "ps-1";
  s.Owned_by = "o-1";
  s.Bidprice = "2.5";
  return s;
}

structure::ToviraOutput Context() {
  structure::ToviraOutput ctx;
  ctx.Adunit_details.Adunit_id = "u-1";
  ctx.Adunit_details.Name = "Front page";
  ctx.Adunit_details.Adunit_type = "1";
  ctx.Tag_id = "t-1";
  ctx.Tag_Generation.Tag_id = "t-1";
  ctx.Tag_Generation.Template_id = "tt-1";
  ctx.CORSDomain = "https://news.example";
  ctx.Bidding_currency = "USD";
  ctx.Account_currency = "USD";
  ctx.Request_Id = "req-9";
  ctx.Priority_Level = 1;
  ctx.Priority_Next = 2;
  return ctx;
}

const PrebidTrackingSettings kSettings{"https://", "ads.example"};

multiCurrency::CurrencyTable Rates(double rate) { return {true, true, rate}; }

// Every address is signed once it is whole, and the values the page appends
// (the response count, the bid's price, the event name) leave it valid.
TEST(PrebidTracking, AddressesAreSignedWithWhatThePageAppendsLeftOut) {
  const common::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
  common::InstallUrlSigner(common::UrlSigner({"prebid-test-key-0123"}, std::chrono::seconds(60), clock));
  const PrebidTrackingUrls urls = BuildPrebidTrackingUrls(Context(), Source(), kSettings);
  common::InstallUrlSigner(common::UrlSigner());
  const common::UrlSigner checker({"prebid-test-key-0123"}, std::chrono::seconds(60), clock);
  const auto check = [&](const std::string& url) {
    const auto path_start = url.find('/', std::string_view("https://").size());
    const auto question = url.find('?');
    return checker.Check(url.substr(path_start, question - path_start),
                         common::Query::Parse(std::string_view(url).substr(question + 1)));
  };
  const std::pair<std::string, std::string> sent[] = {
      {"request", urls.Request_URL},
      {"response", urls.Response_URL + "&res_count=1"},
      {"win", urls.Adwon_URL},
      {"impression", urls.AdImpression_URL + "&won_price=1.25"},
      {"event", urls.AdTrack + "&event=start"},
      {"viewable event", urls.AdViewableEvent_URL},
      {"click", urls.AdClick_URL},
      {"viewable", urls.AdViewImpression_URL},
  };
  for (const auto& [name, url] : sent) EXPECT_EQ(check(url), common::SignatureCheck::kValid) << name << ": " << url;
  // What the page may not append breaks the signature.
  EXPECT_EQ(check(urls.Adwon_URL + "&won_price=1.25"), common::SignatureCheck::kForged);
  EXPECT_EQ(check(urls.AdClick_URL + "&url=https://evil.example/"), common::SignatureCheck::kForged);
}

TEST(PrebidTracking, AddressesKeepEachEndpointsKeysInOrder) {
  const PrebidTrackingUrls urls = BuildPrebidTrackingUrls(Context(), Source(), kSettings);
  const std::string eight =
      "?req_id=r-1&publisher_id=p-1&adunit_id=u-1&provider_id=pv-1&adsource_id=s-1&tagid=t-1&tagtempid=tt-1"
      "&pro_src_id=ps-1";
  const std::string loc = "&loc=https%3A%2F%2Fnews.example";
  EXPECT_EQ(urls.Request_URL, "https://ads.example/Ad_Request" + eight + "&req_count=1" + loc);
  EXPECT_EQ(urls.Response_URL, "https://ads.example/Ad_Response" + eight + loc);
  EXPECT_EQ(urls.Adwon_URL, "https://ads.example/Ad_Win" + eight + "&won_count=1" + loc);
  EXPECT_EQ(urls.AdImpression_URL,
            "https://ads.example/Impression" + eight + loc + "&res_cur=USD&owned_by=o-1");
  const std::string event =
      "https://ads.example/Event_Track?req_id=r-1&adsource_id=s-1&adunitid=u-1&provider_id=pv-1"
      "&publisher_id=p-1&tagid=t-1&tagtempid=tt-1&pro_src_id=ps-1";
  EXPECT_EQ(urls.AdTrack, event);
  EXPECT_EQ(urls.AdViewableEvent_URL, event + "&event=5sView");
  EXPECT_EQ(urls.AdClick_URL,
            "https://ads.example/Click?requestid=r-1&adsourceid=s-1&adunitid=u-1&Providerid=pv-1"
            "&Publisherid=p-1&tagid=t-1&tagtempid=tt-1&pro_src_id=ps-1" +
                loc);
  EXPECT_EQ(urls.AdViewImpression_URL,
            "https://ads.example/Viewable_Imp?req_id=r-1&publisher_id=p-1&adunit_id=u-1&provider_id=pv-1"
            "&adsource_id=s-1&tag_id=t-1&tagtemp_id=tt-1&pro_src_id=ps-1" +
                loc);
}

TEST(PrebidTracking, ValuesThatWouldChangeTheQueryAreEscaped) {
  structure::AdSourceDetails source = Source();
  source.Request_id = "r&admin=1";
  const PrebidTrackingUrls urls = BuildPrebidTrackingUrls(Context(), source, kSettings);
  EXPECT_NE(urls.Request_URL.find("?req_id=r%26admin%3D1&publisher_id="), std::string::npos);
}

TEST(PrebidTracking, EntryKeysOverwriteTheBiddersOwnAndKeepItsParams) {
  structure::ToviraOutput ctx = Context();
  JsonValue entry;
  ASSERT_EQ(
      common::DecodeJson(R"({"bidder":"appnexus","params":{"placementId":13144370},"tagid":"evil"})", entry),
      "");
  PrebidTracking(entry.AsObject(), ctx, "abc", Source(), Rates(1300), kSettings);
  const JsonValue::Object& o = entry.AsObject();
  for (const char* key :
       {"Request_URL", "Response_URL", "Adwon_URL", "AdImpression_URL", "AdTrack", "AdClick_URL",
        "AdViewImpression_URL", "AdViewableEvent_URL", "Request_Id", "AdunitId", "AdunitName", "tagid",
        "priority", "priority_next", "floorprice", "BiddingCurrency", "bidder", "params"}) {
    EXPECT_TRUE(o.contains(key)) << key;
  }
  EXPECT_EQ(o.at("tagid"), JsonValue("t-1"));
  EXPECT_EQ(o.at("Request_Id"), JsonValue("r-1"));
  EXPECT_EQ(o.at("AdunitName"), JsonValue("Front page"));
  EXPECT_EQ(o.at("priority"), JsonValue(1));
  EXPECT_EQ(o.at("priority_next"), JsonValue(2));
  EXPECT_EQ(o.at("floorprice"), JsonValue(2.5));  // a number, not text
  EXPECT_EQ(o.at("BiddingCurrency"), JsonValue("USD"));
  EXPECT_FALSE(o.contains("Bidding_cpm"));
  EXPECT_EQ(ctx.Viewable_Imp, o.at("AdViewImpression_URL").AsString());
}

TEST(PrebidTracking, FloorIsConvertedIntoTheBiddingCurrency) {
  struct Case {
    const char* price;
    const char* bidding;
    const char* account;
    multiCurrency::CurrencyTable rates;
    double floor;
  };
  const Case cases[] = {
      {"2.5", "USD", "USD", Rates(1300), 2.5},
      {"0.5", "KRW", "USD", Rates(1300), 650},
      {"1000", "USD", "KRW", Rates(1300), 0.769231},
      {"abc", "USD", "USD", Rates(1300), 0},
      {"2.5", "USD", "USD", multiCurrency::CurrencyTable{}, 2.5},  // equal codes need no rate
      {"2.5", "KRW", "USD", multiCurrency::CurrencyTable{}, 0},    // no rate: reported, no floor
  };
  for (const Case& c : cases) {
    structure::ToviraOutput ctx = Context();
    ctx.Bidding_currency = c.bidding;
    ctx.Account_currency = c.account;
    structure::AdSourceDetails source = Source();
    source.Bidprice = c.price;
    EXPECT_DOUBLE_EQ(PrebidFloor(ctx, source, c.rates), c.floor) << c.price << " " << c.account;
  }
}

TEST(PrebidTracking, VideoAdUnitsCarryTheBetterOfRtbAndDirect) {
  struct Case {
    double rtb;  // 0: no RTB bid
    const char* direct;
    JsonValue cpm;
    const char* type;
    const char* source;
  };
  const Case cases[] = {
      {3.0, "2.0", JsonValue(3.0), "RTB", "rtb-src"},
      {2.0, "2.0", JsonValue("2.0"), "Direct", "dir-src"},
      {0, "1.5", JsonValue("1.5"), "Direct", "dir-src"},
      {1.0, "junk", JsonValue(1.0), "RTB", "rtb-src"},  // unreadable direct price counts as 0
  };
  for (const Case& c : cases) {
    structure::ToviraOutput ctx = Context();
    ctx.Adunit_details.Adunit_type = "2";
    ctx.MultiAdFinalDir.Bidprice = c.direct;
    ctx.MultiAdFinalDir.Adsourceid = "dir-src";
    ctx.MultiAdFinalDir.Provider_Src_id = "dir-ps";
    if (c.rtb > 0) {
      ctx.MultiAdFinalRTB.Ads.Response.Seatbid.resize(1);
      ctx.MultiAdFinalRTB.Ads.Response.Seatbid[0].Bid.resize(1);
      ctx.MultiAdFinalRTB.Ads.Response.Seatbid[0].Bid[0].Price = c.rtb;
      ctx.MultiAdFinalRTB.Ads.Response.Tracking.Adsource_Id = "rtb-src";
    }
    JsonValue::Object entry;
    PrebidTracking(entry, ctx, "abc", Source(), Rates(1300), kSettings);
    EXPECT_EQ(entry.at("Bidding_cpm"), c.cpm) << c.direct;
    EXPECT_EQ(entry.at("Bidding_Adtype"), JsonValue(c.type)) << c.direct;
    EXPECT_EQ(entry.at("Bidding_adsourceID"), JsonValue(c.source)) << c.direct;
    EXPECT_EQ(entry.at("Bidding_tagID"), JsonValue("t-1"));
    EXPECT_EQ(entry.at("Bidding_adunitID"), JsonValue("u-1"));
    EXPECT_EQ(entry.at("Bidding_requestID"), JsonValue("req-9"));
    EXPECT_EQ(entry.at("Bidding_providerSrcID"), JsonValue("dir-ps"));
  }
}

}  // namespace
}  // namespace addelivery::adrtb
