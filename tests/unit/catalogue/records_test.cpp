// Catalogue records: how hashes and JSON documents fill them, and the keys.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "addelivery/structure/catalogue.h"
#include "common/json_binding.h"

namespace addelivery::structure {
namespace {

using Hash = std::vector<std::pair<std::string, std::string>>;

// DecodeHash pairs each field with the member of the same name, ignoring case, so "TEMPLATE_ID"
// fills Template_id. A field without a member is skipped, and a member without a field, here Name,
// keeps its default.
TEST(CatalogueHash, FieldsMatchMemberNamesIgnoringCase) {
  TagGeneration tag;
  common::DecodeHash(Hash{{"Status", "1"}, {"TEMPLATE_ID", "t-1"}, {"publisher_id", "p-1"}, {"unknown", "x"}},
                     tag);
  EXPECT_EQ(tag.Status, "1");
  EXPECT_EQ(tag.Template_id, "t-1");
  EXPECT_EQ(tag.Publisher_id, "p-1");
  EXPECT_EQ(tag.Name, "");
}

// Most blocks first offer the JSON key and expect nothing, then offer the member name and expect
// the value. Renaming a member therefore changes which hash field fills it, even if its JSON key
// stays the same.
TEST(CatalogueHash, DeclaredKeysThatDifferFromTheMemberAreNotHashFields) {
  // The JSON keys "name", "roletype", "inline_contents", "createdby",
  // "Endpoint_Url" and "capping" do not name hash fields.
  PublisherDetails publisher;
  common::DecodeHash(Hash{{"name", "Acme"}, {"roletype", "2"}}, publisher);
  EXPECT_EQ(publisher.Publisher_Name, "");
  EXPECT_EQ(publisher.Role_Type, "");
  common::DecodeHash(Hash{{"publisher_name", "Acme"}, {"ROLE_TYPE", "2"}}, publisher);
  EXPECT_EQ(publisher.Publisher_Name, "Acme");
  EXPECT_EQ(publisher.Role_Type, "2");

  TempGeneration temp;
  common::DecodeHash(Hash{{"inline_contents", "[1]"}}, temp);
  EXPECT_EQ(temp.Inline_Content, "");
  common::DecodeHash(Hash{{"inline_content", "[2]"}}, temp);
  EXPECT_EQ(temp.Inline_Content, "[2]");

  MarketPlace market;
  // Both spellings sit in one hash, so "v" proves that created_by is used and that "createdby"
  // does not overwrite it.
  common::DecodeHash(Hash{{"createdby", "u"}, {"created_by", "v"}}, market);
  EXPECT_EQ(market.Created_by, "v");

  AdSourceDetails source;
  // "capping" reaches neither candidate. It is the JSON key of Capping_Json, which does not count
  // for hashes, and it matches the member Capping by name, but that is a nested record and not
  // text.
  common::DecodeHash(Hash{{"Endpoint_Url", "e"}, {"capping", R"({"pacing":"asap"})"}}, source);
  EXPECT_EQ(source.ProviderSrc, "");
  EXPECT_EQ(source.Capping_Json, "");
  EXPECT_EQ(source.Capping.Pacing, "");
  common::DecodeHash(Hash{{"providersrc", "e"}, {"capping_json", "c"}}, source);
  EXPECT_EQ(source.ProviderSrc, "e");
  EXPECT_EQ(source.Capping_Json, "c");
}

// A number or list member is skipped even when the text would convert: "250" leaves Height at 0.
// Text members in the same call are still filled, as Adunit_type shows.
TEST(CatalogueHash, NonTextMembersAreNeverFilledFromAHash) {
  AdUnitDetails unit;
  common::DecodeHash(Hash{{"height", "250"}, {"Width", "300"}, {"tracker_data", "[]"}, {"adunit_type", "1"}},
                     unit);
  EXPECT_EQ(unit.Height, 0);
  EXPECT_EQ(unit.Width, 0);
  EXPECT_TRUE(unit.Tracker_Data.empty());
  EXPECT_EQ(unit.Adunit_type, "1");

  Currency_data rates;
  common::DecodeHash(Hash{{"result", "1"}, {"ttb", "1,300.5"}}, rates);
  EXPECT_EQ(rates.Result, 0);
  // Ttb is a text member, so the rate keeps its thousands comma and is not parsed as a number.
  EXPECT_EQ(rates.Ttb, "1,300.5");
}

// The key bound to MinWidth in this record is minHeight, matched in any case. The third document
// offers both keys: the 5 from minheight must land, and the later 9 from minWidth must not replace
// it.
TEST(CatalogueJson, OutstreamMinWidthCarriesTheMinHeightKey) {
  for (const char* doc : {R"({"minHeight":5})", R"({"MINHEIGHT":5})", R"({"minheight":5,"minWidth":9})"}) {
    Outstream_Template settings;
    // DecodeJson returns the error text, so an empty string means success. The tests below rely on
    // the same convention.
    EXPECT_EQ(common::DecodeJson(doc, settings), "") << doc;
    EXPECT_EQ(settings.MinWidth, 5) << doc;
  }
  // Instream templates use the plain key.
  Instream_Template instream;
  EXPECT_EQ(common::DecodeJson(R"({"minWidth":7,"minHeight":3})", instream), "");
  EXPECT_EQ(instream.MinWidth, 7);
}

// Several inner objects repeat the key of the object that holds them, such as LogoVideo and skip.
// The outer key selects the sub-record and the inner one its flag, so matching has to work level
// by level. Some keys also differ from their member: Passback fills TempPassback, and mobileView
// fills Responsive.
TEST(CatalogueJson, OutstreamDocumentFillsItsSubRecords) {
  const char* doc = R"({"zIndex":10,"Passback":{"url":"https://p.example/ad.js","linkOrTag":"tag",
      "dfp":{"dfp":true,"slot_id":"/1/a","div_id":"d1"}},"autoPlay":true,"maxWidth":640,
      "LogoVideo":{"LogoVideo":true,"logoLink":"l.png","logoWidth":20},
      "playerMode":{"playerMode":"float","inView":1,"sideviewWidth":"200"},
      "skip":{"skip":true,"skip_text":"Skip","skip_time":5},
      "playerInterface":{"closeButton":true,"playerInterface":true},
      "mobileView":{"mobileView":true},"vastRetry":2,
      "reminderZindex":{"reminderZindex":true,"zindexValue":"99"}})";
  Outstream_Template t;
  // ASSERT stops at a decode error, which would otherwise show up again as many failed member
  // checks.
  ASSERT_EQ(common::DecodeJson(doc, t), "");
  EXPECT_EQ(t.ZIndex, 10);
  EXPECT_EQ(t.TempPassback.URL, "https://p.example/ad.js");
  EXPECT_EQ(t.TempPassback.LinkOrTag, "tag");
  EXPECT_TRUE(t.TempPassback.DFP.DFP);
  EXPECT_EQ(t.TempPassback.DFP.Slot_id, "/1/a");
  EXPECT_TRUE(t.AutoPlay);
  EXPECT_EQ(t.MaxWidth, 640);
  EXPECT_TRUE(t.LogoVideo.LogoVideo);
  EXPECT_EQ(t.LogoVideo.LogoWidth, 20);
  EXPECT_EQ(t.PlayerMode.PlayerMode, "float");
  EXPECT_EQ(t.PlayerMode.InView, 1);
  // SideViewWidth is text, so the document quotes "200", whereas LogoWidth above takes a bare
  // number.
  EXPECT_EQ(t.PlayerMode.SideViewWidth, "200");
  EXPECT_TRUE(t.Skip.Skip);
  EXPECT_EQ(t.Skip.SkipTime, 5);
  EXPECT_TRUE(t.PlayerInterface.CloseButton);
  EXPECT_TRUE(t.PlayerInterface.PlayerInterface);
  EXPECT_TRUE(t.Responsive.MobileView);
  EXPECT_EQ(t.VastRetry, 2);
  // The inner key reminderZindex fills ZIndexBool, a member whose name has no likeness to the key.
  EXPECT_TRUE(t.ReminderZindex.ZIndexBool);
  EXPECT_EQ(t.ReminderZindex.ZindexValue, "99");
}

TEST(CatalogueJson, BannerSettingsAndWrongTypedMembers) {
  Tagsettings banner;
  // "rate" holds a number where text is expected: only that member is lost.
  std::string err = common::DecodeJson(
      R"({"size":"s1","refresh":{"Enabled":true,"rate":30,"maxImp":"5"},"Passback":{"url":"u","linkOrTag":"link"},"Height":"90"})",
      banner);
  // The error and a partly filled record come back together. Members after the bad one, such as
  // MaxImp and Passback, are still filled, so an error does not mean the record is empty.
  EXPECT_NE(err, "");
  EXPECT_EQ(banner.Size, "s1");
  EXPECT_TRUE(banner.Refresh.Enabled);
  EXPECT_EQ(banner.Refresh.Rate, "");
  EXPECT_EQ(banner.Refresh.MaxImp, "5");
  EXPECT_EQ(banner.Passback.LinkOrTag, "link");
  // Height is a second mismatch: the quoted "90" is not converted for a number member, which stays
  // 0.
  EXPECT_EQ(banner.Height, 0);
}

TEST(CatalogueJson, CappingAndTargetingDocuments) {
  ImpCapping capping;
  ASSERT_EQ(
      common::DecodeJson(
          R"({"pacing":"even","capping":{"count":3,"interval":"day"},"duration":{"start_hour":1700000000000,"end_hour":0}})",
          capping),
      "");
  EXPECT_EQ(capping.Pacing, "even");
  EXPECT_EQ(capping.Cappings.Count, 3);
  EXPECT_EQ(capping.Cappings.Intervel, "day");
  // This value does not fit in 32 bits, so StartHour has to be a 64-bit member.
  EXPECT_EQ(capping.Durations.StartHour, 1700000000000);

  TargetingData target;
  ASSERT_EQ(
      common::DecodeJson(
          R"({"os":[1,2],"country":["KR","US"],"environment":[1],"daysHours":[{"day":0,"allDay":false,"excludes":["00","23"]}]})",
          target),
      "");
  EXPECT_EQ(target.OS, (common::List<std::int64_t>{1, 2}));
  EXPECT_EQ(target.Country, (common::List<std::string>{"KR", "US"}));
  ASSERT_EQ(target.DaysHours.size(), 1u);
  // Excludes holds text, which keeps the leading zero of "00"; a list of numbers would lose it.
  EXPECT_EQ(target.DaysHours[0].Excludes, (common::List<std::string>{"00", "23"}));

  // A count that does not fit an integer is a type error, not a wrap-around.
  ImpCapping huge;
  EXPECT_NE(common::DecodeJson(R"({"pacing":"asap","capping":{"count":1e30}})", huge), "");
  // 1e30 is far above the largest 64-bit integer, about 9.2e18. Count keeps its 0, and the pacing
  // beside it is still read.
  EXPECT_EQ(huge.Cappings.Count, 0);
  EXPECT_EQ(huge.Pacing, "asap");
}

// The first part decodes straight into a list, showing that the outermost JSON value need not be
// an object.
TEST(CatalogueJson, TrackerFieldsAndCurrencyKeys) {
  common::List<Tracker_Data> trackers;
  ASSERT_EQ(common::DecodeJson(
                R"([{"event":"1","tracker_type":"1","tracker_src":"https://t.example/p.gif"}])", trackers),
            "");
  ASSERT_EQ(trackers.size(), 1u);
  EXPECT_EQ(trackers[0].Tracker_src, "https://t.example/p.gif");

  Currency_data krw;
  // These are JSON keys, so cur_unit fills Currency_unit and deal_bas_r fills Deal_base_r. The
  // amount stays text, comma included.
  ASSERT_EQ(common::DecodeJson(R"({"result":1,"cur_unit":"KRW","deal_bas_r":"1,320.5","cur_nm":"Won"})", krw),
            "");
  EXPECT_EQ(krw.Result, 1);
  EXPECT_EQ(krw.Currency_unit, "KRW");
  EXPECT_EQ(krw.Deal_base_r, "1,320.5");
  EXPECT_EQ(krw.Currency_nm, "Won");
}

// The whole output is compared, so adding, renaming or reordering a written member breaks this
// test. Empty text and zeros are written rather than left out, and empty lists become null.
TEST(CatalogueJson, AdSourceIsWrittenWithItsKeysInOrder) {
  AdSourceDetails source;
  source.Adsourceid = "a";
  source.ProviderSrc = "<e>";
  source.Height = 250;
  auto [json, err] = common::EncodeJson(source);
  ASSERT_EQ(err, "");
  // Two keys differ in case alone: "capping" carries the text of Capping_Json, and "Capping"
  // carries the nested record.
  EXPECT_EQ(json,
            R"({"adsourceid":"a","adformat":"","src_obj":"","env_type":"","status":"","provider":"",)"
            R"("Endpoint_Url":"\u003ce\u003e","capping":"","publisher":"","banner_size":"","adtype":"",)"
            R"("thirdpartytag":"","bidprice":"","filename":"","name":"","is_deleted":"","owned_by":"",)"
            R"("Height":250,"Width":0,"Capping":{"pacing":"","capping":{"count":0,"interval":""},)"
            R"("duration":{"end_hour":0,"start_hour":0}},"AutoRefCapping":"","Request_id":"",)"
            R"("Provider_Src_id":"","TargetData":{"os":null,"country":null,"environment":null,)"
            R"("daysHours":null},"Tracker_Data":null,"cookie_sync_url":""})");
}

// A key is a fixed prefix followed directly by the id. Prefixes vary in case and separator, so
// they cannot be built by one rule: PublisherSellerKey has no underscore before the id and gives
// "Publisher_sellerx". Spaces, line breaks and "*" pass through unchanged, and an empty id gives
// the bare prefix.
TEST(CatalogueKeys, PrefixAndIdWithoutEscaping) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {TagKey("x"), "Tag_x"},
      {TemplateKey("x"), "tag_temp_x"},
      {AdunitKey("x"), "AdUnit_x"},
      {AdsourceKey("x"), "Adsource_x"},
      {TargetDataKey("x"), "targetData_x"},
      {AdunitAdsourceKey("x"), "adunit_adsource_x"},
      {AdunitMarketplaceKey("x"), "adunit_marketplace_x"},
      {MarketplaceKey("x"), "MarketPlace_x"},
      {MarketplaceAdsourceKey("x"), "MarketPlaceAdsource_x"},
      {ProviderKey("x"), "Provider_x"},
      {PublisherKey("x"), "Publisher_x"},
      {PublisherSellerKey("x"), "Publisher_sellerx"},
      {PaymentSettingsKey("x"), "Payment_Settings_x"},
      {PublisherSettingsKey("x"), "Settings_x"},
      {AdsourceTrackerKey("x"), "Adsource_Tracker_x"},
      {AdunitTrackerKey("x"), "AdUnit_Tracker_x"},
      {TagKey("a b\r\n*"), "Tag_a b\r\n*"},
      {TagKey(""), "Tag_"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace addelivery::structure
