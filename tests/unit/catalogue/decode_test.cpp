// How fetched hashes and values become records: the exact-name rules, the
// banner sizes and the printed JSON errors.

#include <gtest/gtest.h>

#include "common/console.h"

#include <string>
#include <vector>

#include "addelivery/fetching/catalogue_decode.h"

namespace addelivery::fetching {
namespace {

TEST(CatalogueDecode, AdunitTypeFieldDecidesWhetherTheUnitIsRead) {
  struct Case {
    TextMap hash;
    std::string want_type;  // empty: the whole record stays empty
  };
  const std::vector<Case> cases = {
      {{{"adunit_type", "1"}, {"status", "1"}, {"name", "u"}}, "1"},
      {{{"adunit_type", "2"}, {"status", "1"}, {"name", "u"}}, "2"},
      {{{"adunit_type", "3"}, {"status", "1"}, {"name", "u"}}, ""},
      {{{"adunit_type", " 1"}, {"status", "1"}, {"name", "u"}}, ""},
      {{{"adunit_type", ""}, {"status", "1"}, {"name", "u"}}, ""},
      {{{"Adunit_Type", "1"}, {"status", "1"}, {"name", "u"}}, ""},  // the rule's field name is exact
      {{{"status", "1"}, {"name", "u"}}, ""},
  };
  for (const auto& c : cases) {
    structure::AdUnitDetails unit = DecodeAdunit(c.hash);
    EXPECT_EQ(unit.Adunit_type, c.want_type);
    EXPECT_EQ(unit.Status, c.want_type.empty() ? "" : "1");
    EXPECT_EQ(unit.Name, c.want_type.empty() ? "" : "u");
    EXPECT_EQ(AdunitNeedsBannerSize(unit), c.want_type == "1");
  }
}

TEST(CatalogueDecode, BannerDimensions) {
  struct Case {
    const char* value;
    std::int64_t height;
    std::int64_t width;
  };
  const std::vector<Case> cases = {
      {"300X250", 250, 300},
      {"728X90X5", 90, 728},
      {"300", 0, 300},
      {"300x250", 0, 0},  // lower-case x does not split
      {"", 0, 0},
      {"300pxX250px", 0, 0},
      {" 300X250", 250, 0},
      {"99999999999999999999X250", 250, 0},
      {"X", 0, 0},
  };
  for (const auto& c : cases) {
    BannerDimensions size = DecodeBannerDimensions(c.value);
    EXPECT_EQ(size.Height, c.height) << c.value;
    EXPECT_EQ(size.Width, c.width) << c.value;
  }
}

TEST(CatalogueDecode, AdsourceCappingAndItsPrintedError) {
  TextMap hash = {{"adsourceid", "a1"},
                  {"adformat", "Banner"},
                  {"capping", R"({"pacing":"even","capping":{"count":"3","interval":"day"}})"}};
  testing::internal::CaptureStdout();
  structure::AdSourceDetails source = DecodeAdsource(hash);
  std::string printed = (common::FlushConsole(), testing::internal::GetCapturedStdout());
  EXPECT_EQ(source.Adsourceid, "a1");
  EXPECT_EQ(source.Capping.Pacing, "even");
  EXPECT_EQ(source.Capping.Cappings.Count, 0);  // wrong type: only this member is lost
  EXPECT_EQ(source.Capping.Cappings.Intervel, "day");
  EXPECT_NE(printed.find("cannot unmarshal string"), std::string::npos) << printed;
  EXPECT_EQ(printed.back(), '\n');
  EXPECT_TRUE(AdsourceNeedsBannerSize(hash));

  hash.erase("capping");
  hash["Capping"] = R"({"pacing":"asap"})";  // only the exact field holds the capping
  testing::internal::CaptureStdout();
  source = DecodeAdsource(hash);
  EXPECT_EQ((common::FlushConsole(), testing::internal::GetCapturedStdout()), "");  // no capping, no error
  EXPECT_EQ(source.Capping.Pacing, "");
  EXPECT_EQ(source.Adformat, "Banner");

  hash["capping"] = "{not json";
  testing::internal::CaptureStdout();
  source = DecodeAdsource(hash);
  EXPECT_NE((common::FlushConsole(), testing::internal::GetCapturedStdout()), "");
  EXPECT_EQ(source.Capping.Pacing, "");

  EXPECT_FALSE(AdsourceNeedsBannerSize({{"adformat", "banner"}}));
  EXPECT_FALSE(AdsourceNeedsBannerSize({{"Adformat", "Banner"}}));
}

TEST(CatalogueDecode, LevelsAreListedInOrderWhenTheirFieldExists) {
  TextMap hash = {{"priority_5", R"([{"adsourceid":"e"}])"},
                  {"priority_2", R"([{"adsourceid":"b1"},{"adsourceid":"b2"}])"},
                  {"priority_3", "[]"},
                  {"Priority_1", R"([{"adsourceid":"x"}])"},
                  {"priority_4", "oops"},
                  {"priority_6", "[]"}};
  testing::internal::CaptureStdout();
  AdunitConnections conn = DecodeLevels<structure::ConnAdunitDetails>(hash);
  std::string printed = (common::FlushConsole(), testing::internal::GetCapturedStdout());
  EXPECT_EQ(conn.Levels, (std::vector<std::string>{"priority_2", "priority_3", "priority_4", "priority_5"}));
  EXPECT_TRUE(conn.Details.Priorty_1.empty());
  ASSERT_EQ(conn.Details.Priorty_2.size(), 2u);
  EXPECT_EQ(conn.Details.Priorty_2[1].Adsourceid, "b2");
  EXPECT_TRUE(conn.Details.Priorty_4.empty());
  ASSERT_EQ(conn.Details.Priorty_5.size(), 1u);
  EXPECT_NE(printed, "");  // the unreadable level's error

  MarketplaceConnections market =
      DecodeLevels<structure::MarketPlaceConnAdunitDetails>({{"priority_1", R"([{"marketplaceid":"m1"}])"}});
  ASSERT_EQ(market.Details.Priorty_1.size(), 1u);
  EXPECT_EQ(market.Details.Priorty_1[0].MarketAdsourceid, "m1");
}

TEST(CatalogueDecode, TrackerFieldsAreCaseSensitive) {
  const char* trackers = R"([{"event":"1","tracker_type":"1","tracker_src":"https://t.example/i.gif"},
                             {"event":"3","tracker_type":"2","tracker_src":"<script></script>"}])";
  structure::Adsource_Tracker source =
      DecodeAdsourceTracker({{"Source_Id", "s1"}, {"Tracker_Id", "t1"}, {"Trackers_Data", trackers}});
  EXPECT_EQ(source.Adsource_id, "s1");
  EXPECT_EQ(source.Tracker_id, "t1");
  ASSERT_EQ(source.Data.size(), 2u);
  EXPECT_EQ(source.Data[1].Tracker_src, "<script></script>");

  structure::Adsource_Tracker lower =
      DecodeAdsourceTracker({{"source_id", "s1"}, {"tracker_id", "t1"}, {"trackers_data", trackers}});
  EXPECT_EQ(lower.Adsource_id, "");
  EXPECT_EQ(lower.Tracker_id, "");
  EXPECT_TRUE(lower.Data.empty());

  structure::Adunit_Tracker unit = DecodeAdunitTracker({{"Adunit_Id", "u1"}, {"Source_Id", "s1"}});
  EXPECT_EQ(unit.Adunit_id, "u1");

  testing::internal::CaptureStdout();
  structure::Adunit_Tracker broken = DecodeAdunitTracker({{"Adunit_Id", "u1"}, {"Trackers_Data", "[{"}});
  EXPECT_NE((common::FlushConsole(), testing::internal::GetCapturedStdout()), "");
  EXPECT_TRUE(broken.Data.empty());
}

TEST(CatalogueDecode, ConnectedAdsAndCookieSync) {
  auto ads = DecodeConnectedAds({{"connectedAds", R"([{"adsourceid":"a"},{"adsourceid":"b"}])"}});
  ASSERT_EQ(ads.size(), 2u);
  EXPECT_EQ(ads[1].Adsourceid, "b");
  EXPECT_TRUE(DecodeConnectedAds({{"connectedads", R"([{"adsourceid":"a"}])"}}).empty());

  EXPECT_EQ(DecodeCookieSyncUrl(R"({"cookie_sync_url":"https://s.example/sync?u=1","id":5})"),
            "https://s.example/sync?u=1");
  EXPECT_EQ(DecodeCookieSyncUrl(R"({"COOKIE_SYNC_URL":"u"})"), "u");
  EXPECT_EQ(DecodeCookieSyncUrl(""), "");
  EXPECT_EQ(DecodeCookieSyncUrl("[1,2]"), "");
  EXPECT_EQ(DecodeCookieSyncUrl(R"({"cookie_sync_url":7})"), "");
}

}  // namespace
}  // namespace addelivery::fetching
