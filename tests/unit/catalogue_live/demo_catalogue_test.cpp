// The demo catalogue loads and its banner tag's whole chain fetches and
// passes the validity checks, as a delivery would see it.

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "addelivery/fetching/fetching.h"
#include "addelivery/structure/catalogue.h"
#include "addelivery/validation/validation.h"
#include "live_fixture.h"

namespace catalogue_test {
namespace {

namespace fetching = addelivery::fetching;
namespace structure = addelivery::structure;
namespace validation = addelivery::validation;

// Both ids must match tags that load.sh writes. An unknown id would not fail the fetch itself but
// give an empty record, so the mismatch shows up at the first validity check.
constexpr const char* kBannerTag = "c4a7e2d1-9b3f-4e6a-8d2c-1f0e9d8c7b6a";
constexpr const char* kVideoTag = "d5b8f3e2-0c4a-4f7b-9e3d-2a1f0e9d8c7b";
// Used in two roles: as the environment handed to the validity checks and as the Envtype expected
// of the video unit.
constexpr const char* kDesktop = "1";

// gtest builds a new fixture for each test, so the demo data is loaded again before every test
// here. Nothing in the fixture deletes it afterwards.
class DemoCatalogue : public LiveCatalogue {
 protected:
  void SetUp() override {
    LiveCatalogue::SetUp();
    // GTEST_SKIP in the base SetUp returns only from that function. Without this check the next
    // statement would dereference an empty options_.
    if (IsSkipped()) return;
    // Only stdout is discarded, so what the script writes to stderr still reaches the test log.
    const std::string command = std::string(TOVIRA_SOURCE_DIR) + "/deploy/demo/load.sh '" + options_->host +
                                "' '" + options_->port + "' >/dev/null";
    // A fatal failure in SetUp keeps gtest from running the test body, so a failed load is
    // reported once, with its command, and not as a string of missing records.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
};

// Keeps the order of the list, which is the order in which the sources are later requested.
std::vector<std::string> Ids(const common::List<structure::ConnAdSourceDetails>& list) {
  std::vector<std::string> ids;
  for (const auto& entry : list) ids.push_back(entry.Adsourceid);
  return ids;
}

// Each fetch takes its id from the record before it: tag, template, ad unit, publisher, levels,
// sources, providers. The links are checked with ASSERT where an empty record would make the later
// failures meaningless.
TEST_F(DemoCatalogue, BannerTagChainFetchesAndValidates) {
  structure::TagGeneration tag = Run(fetching::FetchTagModel(kBannerTag, client_));
  structure::TempGeneration temp = Run(fetching::FetchTemplates(tag.Template_id, client_));
  ASSERT_TRUE(validation::TagValidation(tag.Tag_Type, tag.Template_id, tag.Status, tag.Is_Deleted));
  ASSERT_TRUE(validation::TemplateValidation(temp.Settings, temp.Status, temp.Is_Deleted));
  EXPECT_EQ(temp.Template_type, "1");

  structure::Tagsettings banner;
  // Settings is JSON text held in one field of the template. DecodeJson returns the error text, so
  // an empty string means success.
  ASSERT_EQ(common::DecodeJson(temp.Settings, banner), "");
  EXPECT_TRUE(banner.Refresh.Enabled);
  // banner.Size is an id in the banner size table, not a dimension; the fetch turns it into width
  // and height.
  fetching::BannerDimensions template_size = Run(fetching::FetchBannerSize(banner.Size, client_));
  EXPECT_EQ(template_size.Width, 300);
  EXPECT_EQ(template_size.Height, 250);

  structure::Payment_Settings share = Run(fetching::FetchingPublisher_share(temp.Publisher_id, client_));
  // The share is text, so a missing value reads as empty and is not equal to "0"; both forms have
  // to be excluded.
  EXPECT_FALSE(share.Revenue_share.empty() || share.Revenue_share == "0");
  structure::Publisher_Settings currencies = Run(fetching::FetchPub_settings(temp.Publisher_id, client_));
  EXPECT_EQ(currencies.Account_currency, "KRW");
  EXPECT_EQ(currencies.Bidding_currency, "USD");

  structure::AdUnitDetails unit = Run(fetching::FetchAdunitModel(tag.Banner_Adunit_id, client_));
  ASSERT_TRUE(validation::AdunitValidation(unit.Adunit_type, unit.Envtype, unit.Width, unit.Height,
                                           unit.Status, unit.Is_Deleted, kDesktop));
  // Template and ad unit reach their size through separate ids, so the two can drift apart when
  // the demo data is edited.
  EXPECT_EQ(unit.Width, template_size.Width);
  EXPECT_EQ(unit.Height, template_size.Height);
  structure::PublisherDetails publisher = Run(fetching::FetchPublisherDetails(unit.Publisher, client_));
  EXPECT_EQ(publisher.Status, "1");
  // Empty means not deleted, but a missing publisher reads the same way. The Status check above is
  // what proves that the record exists.
  EXPECT_EQ(publisher.Is_Deleted, "");
  EXPECT_EQ(publisher.Publisher_Name, "Hanbit Media");
  EXPECT_EQ(publisher.Publisher_Seller.Seller_id, "HM-1001");
  EXPECT_EQ(Run(fetching::FetchAdunitTracker(unit.Adunit_id, client_)).Data.size(), 1u);

  // The levels as the waterfall walks them: marketplace sources first, then
  // the direct ones, each level's sources fetched together.
  fetching::AdunitLevels levels = Run(fetching::FetchAdunitLevels(unit.Adunit_id, client_));
  EXPECT_EQ(levels.Direct.Levels, (std::vector<std::string>{"priority_1", "priority_2", "priority_3"}));
  EXPECT_EQ(levels.Market.Levels, (std::vector<std::string>{"priority_2"}));
  // Each pair holds the direct source ids and the marketplace ids of one level. If the marketplace
  // list of priority_2 were empty, the pair would carry one empty id instead of none, so the
  // Status assertion below fails rather than the level passing on its direct sources alone.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> per_level = {
      {Ids(levels.Direct.Details.Priorty_1), {}},
      {Ids(levels.Direct.Details.Priorty_2),
       {levels.Market.Details.Priorty_2.empty() ? "" : levels.Market.Details.Priorty_2[0].MarketAdsourceid}},
      {Ids(levels.Direct.Details.Priorty_3), {}},
  };
  std::set<std::string> adtypes;
  for (const auto& [direct, market_ids] : per_level) {
    // Starts empty for each level, takes the marketplace sources first and then the direct ones.
    std::vector<std::string> ids;
    for (const auto& market : Run(fetching::FetchMarketplaces(market_ids, client_))) {
      ASSERT_EQ(market.Marketplace.Status, "1");
      ASSERT_EQ(market.Marketplace.Is_Deleted, "");
      for (const auto& id : Ids(market.Adsources)) ids.push_back(id);
    }
    ids.insert(ids.end(), direct.begin(), direct.end());
    ASSERT_FALSE(ids.empty());
    for (const structure::AdSourceDetails& source : Run(fetching::FetchAdsourceModels(ids, client_))) {
      // Adds the source's name to any failure below; otherwise a failure inside the loop would not
      // tell which source caused it.
      SCOPED_TRACE(source.Name);
      EXPECT_TRUE(validation::AdsourceValidation(
          source.Adformat, source.Src_Obj, source.Adtype, source.Bidprice, source.Width, source.FileName,
          source.Provider, source.Height, source.Status, source.Is_Deleted, source.Env_Type, kDesktop));
      EXPECT_EQ(source.Width, unit.Width);
      EXPECT_EQ(source.Height, unit.Height);
      // Gathered over all levels, for the coverage check after the loop.
      adtypes.insert(source.Adtype);

      structure::ProviderDetails provider = Run(fetching::FetchProviderDetails(source.Provider, client_));
      EXPECT_EQ(provider.Status, "1");
      if (provider.Type == "0") {  // direct campaigns: capping and trackers
        EXPECT_TRUE(validation::CappingValidation(
            source.Capping.Durations.StartHour, source.Capping.Durations.EndHour, source.Capping.Pacing,
            source.Capping.Cappings.Count, source.Capping.Cappings.Intervel));
        EXPECT_FALSE(Run(fetching::FetchAdsourceTracker(source.Adsourceid, client_)).Data.empty());
      } else if (source.Adtype != "B_PBID") {
        // The lookup goes by ProviderSrc, not by the provider's own id, so sources that share a
        // ProviderSrc share the sync address.
        EXPECT_EQ(Run(fetching::FetchProviderCookieSync(provider.ProviderSrc, client_)),
                  "https://sync.demo-ssp.example/match?partner=tovira");
      }
    }
  }
  // The comparison is exact: each of the five types must occur at least once, repeats collapse in
  // the set, and a sixth type added to the demo data fails here until it is listed.
  EXPECT_EQ(adtypes, (std::set<std::string>{"B_IMG", "B_HTML", "B_TAG", "B_LINK", "B_PBID"}));
}

TEST_F(DemoCatalogue, VideoTagAndSharedTables) {
  structure::TagGeneration tag = Run(fetching::FetchTagModel(kVideoTag, client_));
  structure::TempGeneration temp = Run(fetching::FetchTemplates(tag.Template_id, client_));
  ASSERT_TRUE(validation::TagValidation(tag.Tag_Type, tag.Template_id, tag.Status, tag.Is_Deleted));
  ASSERT_TRUE(validation::TemplateValidation(temp.Settings, temp.Status, temp.Is_Deleted));
  EXPECT_FALSE(temp.Inline_Content.empty());
  structure::Outstream_Template outstream;
  // The same Settings field as in the banner test, decoded into a different type. The caller has
  // to choose the type that suits the template.
  ASSERT_EQ(common::DecodeJson(temp.Settings, outstream), "");
  EXPECT_EQ(outstream.MinWidth, 360);
  EXPECT_EQ(outstream.Skip.SkipTime, 5);

  // The video tag names its unit in Video_Adunit_id, where the banner tag uses Banner_Adunit_id.
  structure::AdUnitDetails unit = Run(fetching::FetchAdunitModel(tag.Video_Adunit_id, client_));
  EXPECT_EQ(unit.Adunit_type, "2");
  EXPECT_EQ(unit.Envtype, kDesktop);
  // A unit of type "2" gets no size from the banner size table, so its width stays 0.
  EXPECT_EQ(unit.Width, 0);
  fetching::AdunitConnections conn = Run(fetching::FetchConnDetails(unit.Adunit_id, client_));
  EXPECT_EQ(conn.Levels.size(), 2u);

  // Currency rates and operating systems are read elsewhere through these
  // records; the demo values must decode.
  for (const char* code : {"USD", "KRW"}) {
    // Read with a raw command because no fetching function is involved. A missing code leaves the
    // reply text empty, which then fails to decode.
    net::RedisResult rates = Raw({"HGET", std::string(structure::kMultiCurrencyHash), code});
    structure::Currency_data data;
    EXPECT_EQ(common::DecodeJson(rates.reply.str, data), "") << code;
    EXPECT_EQ(data.Currency_unit, code);
  }
  EXPECT_EQ(Raw({"HGET", std::string(structure::kTargetOsHash), "1"}).reply.str, "Windows");
}

}  // namespace
}  // namespace catalogue_test
