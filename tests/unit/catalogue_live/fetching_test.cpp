// Catalogue fetching against a real Redis: what each read gives, how many
// round trips a batch costs, and what odd or broken data does.

#include "addelivery/fetching/fetching.h"

#include <string>
#include <vector>

#include "addelivery/structure/catalogue.h"
#include "common/console.h"
#include "live_fixture.h"

namespace catalogue_test {
namespace {

namespace asio = boost::asio;
namespace fetching = addelivery::fetching;
namespace structure = addelivery::structure;

using Fetch = LiveCatalogue;

TEST_F(Fetch, BannerSizeSplitsAtCapitalX) {
  struct Case {
    std::string value;
    std::int64_t height;
    std::int64_t width;
  };
  const std::vector<Case> cases = {{"300X250", 250, 300}, {"728X90", 90, 728}, {"300", 0, 300},
                                   {"300x250", 0, 0},     {"", 0, 0},          {"abcX12px", 0, 0}};
  for (const auto& c : cases) {
    const std::string id = UniqueId("size");
    Raw({"HSET", std::string(structure::kBannerSizeHash), id, c.value});
    fetching::BannerDimensions size = Run(fetching::FetchBannerSize(id, client_));
    EXPECT_EQ(size.Height, c.height) << c.value;
    EXPECT_EQ(size.Width, c.width) << c.value;
    Raw({"HDEL", std::string(structure::kBannerSizeHash), id});
  }
  fetching::BannerDimensions missing = Run(fetching::FetchBannerSize(UniqueId("no-size"), client_));
  EXPECT_EQ(missing.Height, 0);
  EXPECT_EQ(missing.Width, 0);
}

TEST_F(Fetch, MissingKeysGiveEmptyRecords) {
  const std::string id = UniqueId("missing");
  structure::TagGeneration tag = Run(fetching::FetchTagModel(id, client_));
  EXPECT_EQ(common::EncodeJson(tag).text, common::EncodeJson(structure::TagGeneration{}).text);

  structure::PublisherDetails publisher = Run(fetching::FetchPublisherDetails(id, client_));
  EXPECT_EQ(common::EncodeJson(publisher).text, common::EncodeJson(structure::PublisherDetails{}).text);

  fetching::AdunitConnections conn = Run(fetching::FetchConnDetails(id, client_));
  EXPECT_TRUE(conn.Levels.empty());
  EXPECT_TRUE(Run(fetching::FetchConnectedAdsInMarketPlace(id, client_)).empty());
  EXPECT_EQ(Run(fetching::FetchProviderCookieSync(id, client_)), "");
  EXPECT_EQ(Run(fetching::FetchAdunitTracker(id, client_)).Adunit_id, "");

  // A key of another type reads as missing.
  Raw({"SET", structure::TemplateKey(id), "a string, not a hash"});
  EXPECT_EQ(Run(fetching::FetchTemplates(id, client_)).Settings, "");
  Raw({"DEL", structure::TemplateKey(id)});
}

TEST_F(Fetch, PlainHashRecordsMatchFieldsIgnoringCase) {
  const std::string id = UniqueId("pub");
  Raw({"HSET", structure::PublisherKey(id), "Publisher_Id", id, "name", "ignored", "PUBLISHER_NAME", "Acme",
       "status", "1"});
  Raw({"HSET", structure::PublisherSellerKey(id), "seller_id", "s-1", "domain", "acme.example"});
  Raw({"HSET", "Publisher_seller_" + id, "seller_id", "wrong"});
  Raw({"HSET", structure::PaymentSettingsKey(id), "revenue_share", "70"});
  Raw({"HSET", structure::PublisherSettingsKey(id), "Account_currency", "KRW", "bidding_currency", "USD"});

  structure::PublisherDetails publisher = Run(fetching::FetchPublisherDetails(id, client_));
  EXPECT_EQ(publisher.Publisher_Id, id);
  EXPECT_EQ(publisher.Publisher_Name, "Acme");
  EXPECT_EQ(publisher.Status, "1");
  EXPECT_EQ(publisher.Publisher_Seller.Seller_id, "s-1");
  EXPECT_EQ(publisher.Publisher_Seller.Domain, "acme.example");
  EXPECT_EQ(Run(fetching::FetchingPublisher_share(id, client_)).Revenue_share, "70");
  structure::Publisher_Settings settings = Run(fetching::FetchPub_settings(id, client_));
  EXPECT_EQ(settings.Account_currency, "KRW");
  EXPECT_EQ(settings.Bidding_currency, "USD");
  Raw({"DEL", structure::PublisherKey(id), structure::PublisherSellerKey(id), "Publisher_seller_" + id,
       structure::PaymentSettingsKey(id), structure::PublisherSettingsKey(id)});
}

TEST_F(Fetch, AdunitTypeDecidesTheRecordAndItsSize) {
  const std::string size = UniqueId("size");
  Raw({"HSET", std::string(structure::kBannerSizeHash), size, "320X50"});
  struct Case {
    std::vector<std::string> fields;
    std::string type;
    std::int64_t height;
    std::int64_t width;
  };
  const std::vector<Case> cases = {
      {{"adunit_type", "1", "banner_size", size, "status", "1"}, "1", 50, 320},
      {{"adunit_type", "2", "banner_size", size, "status", "1"}, "2", 0, 0},
      {{"adunit_type", "3", "banner_size", size, "status", "1", "name", "u"}, "", 0, 0},
      {{"Adunit_Type", "1", "banner_size", size, "status", "1"}, "", 0, 0},
      {{"adunit_type", "1", "banner_size", UniqueId("no-size"), "status", "1"}, "1", 0, 0},
  };
  for (const auto& c : cases) {
    const std::string id = UniqueId("unit");
    net::RedisCommand hset{"HSET", structure::AdunitKey(id)};
    hset.insert(hset.end(), c.fields.begin(), c.fields.end());
    Raw(hset);
    structure::AdUnitDetails unit = Run(fetching::FetchAdunitModel(id, client_));
    EXPECT_EQ(unit.Adunit_type, c.type) << c.fields[0] << "=" << c.fields[1];
    EXPECT_EQ(unit.Status, c.type.empty() ? "" : "1");
    EXPECT_EQ(unit.Name, "");
    EXPECT_EQ(unit.Height, c.height);
    EXPECT_EQ(unit.Width, c.width);
    Raw({"DEL", structure::AdunitKey(id)});
  }
  Raw({"HDEL", std::string(structure::kBannerSizeHash), size});
}

TEST_F(Fetch, LevelListsOfDirectAndMarketplaceConnections) {
  const std::string unit = UniqueId("unit");
  Raw({"HSET", structure::AdunitAdsourceKey(unit), "priority_5", R"([{"adsourceid":"e1"}])", "priority_2",
       R"([{"adsourceid":"b1"},{"adsourceid":"b2"}])", "Priority_1", R"([{"adsourceid":"x"}])", "other",
       "[]"});
  Raw({"HSET", structure::AdunitMarketplaceKey(unit), "priority_3", "[]", "priority_2",
       R"([{"marketplaceid":"m1"}])"});

  fetching::AdunitConnections direct = Run(fetching::FetchConnDetails(unit, client_));
  EXPECT_EQ(direct.Levels, (std::vector<std::string>{"priority_2", "priority_5"}));
  EXPECT_TRUE(direct.Details.Priorty_1.empty());
  ASSERT_EQ(direct.Details.Priorty_2.size(), 2u);
  EXPECT_EQ(direct.Details.Priorty_2[0].Adsourceid, "b1");

  fetching::AdunitLevels both = Run(fetching::FetchAdunitLevels(unit, client_));
  EXPECT_EQ(both.Direct.Levels, direct.Levels);
  EXPECT_EQ(both.Market.Levels, (std::vector<std::string>{"priority_2", "priority_3"}));
  ASSERT_EQ(both.Market.Details.Priorty_2.size(), 1u);
  EXPECT_EQ(both.Market.Details.Priorty_2[0].MarketAdsourceid, "m1");
  EXPECT_EQ(Run(fetching::MarketPlaceFetchConnDetails(unit, client_)).Levels, both.Market.Levels);
  Raw({"DEL", structure::AdunitAdsourceKey(unit), structure::AdunitMarketplaceKey(unit)});
}

TEST_F(Fetch, AdsourceWithoutCappingPrintsNothingAndKeepsTheRest) {
  const std::string id = UniqueId("src");
  Raw({"HSET", structure::AdsourceKey(id), "adsourceid", id, "adformat", "Video", "status", "1", "Capping",
       R"({"pacing":"even"})"});
  Raw({"SET", structure::TargetDataKey(id), R"({"os":[1,"x"],"country":["KR"],"environment":[1,2]})"});
  testing::internal::CaptureStdout();
  structure::AdSourceDetails source = Run(fetching::FetchAdsourceModel(id, client_));
  EXPECT_EQ((common::FlushConsole(), testing::internal::GetCapturedStdout()), "");  // no capping, no error
  EXPECT_EQ(source.Adsourceid, id);
  EXPECT_EQ(source.Adformat, "Video");
  EXPECT_EQ(source.Capping.Pacing, "");
  // Targeting errors are not printed; the members that fit are kept.
  EXPECT_EQ(source.TargetData.Country, (common::List<std::string>{"KR"}));
  EXPECT_EQ(source.TargetData.Enviroment, (common::List<std::int64_t>{1, 2}));
  Raw({"DEL", structure::AdsourceKey(id), structure::TargetDataKey(id)});
}

// Counts the round trips of a batch while sending them to the real server.
struct CountingPipeline {
  redisclient::RedisClient* client;
  int calls = 0;
  std::size_t commands = 0;
  fetching::FetchBatch::PipelineCall Call() {
    return [this](std::vector<net::RedisCommand> batch) {
      ++calls;
      commands += batch.size();
      return client->Pipeline(std::move(batch));
    };
  }
};

TEST_F(Fetch, AWholeLevelIsFetchedInOneBatch) {
  const std::string size = UniqueId("size");
  Raw({"HSET", std::string(structure::kBannerSizeHash), size, "300X250"});
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) {
    const std::string id = UniqueId("src");
    ids.push_back(id);
    const bool banner = i % 2 == 0;
    Raw({"HSET", structure::AdsourceKey(id), "adsourceid", id, "adformat", banner ? "Banner" : "Video",
         "banner_size", size, "bidprice", std::to_string(i), "capping",
         R"({"pacing":"asap","capping":{"count":2,"interval":"day"}})"});
    Raw({"SET", structure::TargetDataKey(id), R"({"country":["US"]})"});
  }
  ids.push_back(UniqueId("absent"));

  std::vector<structure::AdSourceDetails> sources(ids.size());
  fetching::FetchBatch batch;
  for (std::size_t i = 0; i < ids.size(); ++i) batch.Adsource(ids[i], sources[i]);
  CountingPipeline counter{&client_};
  testing::internal::CaptureStdout();
  Run([&]() -> asio::awaitable<void> { co_await batch.Run(counter.Call()); }());
  (common::FlushConsole(), testing::internal::GetCapturedStdout());  // the absent source's capping error

  EXPECT_EQ(counter.calls, 1) << "one round trip for the level with its banner sizes";
  // The size table is read once for all sources.
  EXPECT_EQ(counter.commands, ids.size() * 2 + 1);
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
    EXPECT_EQ(sources[i].Adsourceid, ids[i]);
    EXPECT_EQ(sources[i].Bidprice, std::to_string(i));
    EXPECT_EQ(sources[i].Capping.Cappings.Count, 2);
    EXPECT_EQ(sources[i].TargetData.Country, (common::List<std::string>{"US"}));
    EXPECT_EQ(sources[i].Height, i % 2 == 0 ? 250 : 0);
    EXPECT_EQ(sources[i].Width, i % 2 == 0 ? 300 : 0);
  }
  EXPECT_EQ(sources.back().Adsourceid, "");

  // The convenience form gives the same records, in order.
  testing::internal::CaptureStdout();
  std::vector<structure::AdSourceDetails> again = Run(fetching::FetchAdsourceModels(ids, client_));
  (common::FlushConsole(), testing::internal::GetCapturedStdout());
  ASSERT_EQ(again.size(), sources.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(common::EncodeJson(again[i]).text, common::EncodeJson(sources[i]).text);
  }

  // A video-only level needs no second round trip; an empty batch none.
  fetching::FetchBatch video;
  structure::AdSourceDetails one;
  video.Adsource(ids[1], one);
  CountingPipeline video_counter{&client_};
  Run([&]() -> asio::awaitable<void> { co_await video.Run(video_counter.Call()); }());
  EXPECT_EQ(video_counter.calls, 1);
  Run([&]() -> asio::awaitable<void> { co_await video.Run(video_counter.Call()); }());
  EXPECT_EQ(video_counter.calls, 1);

  for (const auto& id : ids) Raw({"DEL", structure::AdsourceKey(id), structure::TargetDataKey(id)});
  Raw({"HDEL", std::string(structure::kBannerSizeHash), size});
}

TEST_F(Fetch, MarketplacesWithTheirSourcesInOneRoundTrip) {
  const std::string live = UniqueId("mp"), gone = UniqueId("mp");
  Raw({"HSET", structure::MarketplaceKey(live), "Marketplace_id", live, "status", "1", "created_by", "ops"});
  Raw({"HSET", structure::MarketplaceAdsourceKey(live), "connectedAds",
       R"([{"adsourceid":"a1"},{"adsourceid":"a2"}])"});
  Raw({"HSET", structure::MarketplaceKey(gone), "status", "1", "is_deleted", "1"});
  std::vector<fetching::MarketplaceSources> markets = Run(fetching::FetchMarketplaces({live, gone}, client_));
  ASSERT_EQ(markets.size(), 2u);
  EXPECT_EQ(markets[0].Marketplace.Marketplace_id, live);
  EXPECT_EQ(markets[0].Marketplace.Created_by, "ops");
  ASSERT_EQ(markets[0].Adsources.size(), 2u);
  EXPECT_EQ(markets[0].Adsources[1].Adsourceid, "a2");
  EXPECT_EQ(markets[1].Marketplace.Is_Deleted, "1");
  EXPECT_TRUE(markets[1].Adsources.empty());
  Raw({"DEL", structure::MarketplaceKey(live), structure::MarketplaceAdsourceKey(live),
       structure::MarketplaceKey(gone)});
}

TEST_F(Fetch, TrackersProvidersAndCookieSync) {
  const std::string id = UniqueId("trk");
  Raw({"HSET", structure::AdsourceTrackerKey(id), "Source_Id", id, "Tracker_Id", "t-1", "Trackers_Data",
       R"([{"event":"1","tracker_type":"1","tracker_src":"https://t.example/p.gif"}])"});
  Raw({"HSET", structure::AdunitTrackerKey(id), "adunit_id", id, "Tracker_Id", "t-2"});
  Raw({"HSET", structure::ProviderKey(id), "Provider_id", id, "type", "2", "status", "1"});
  Raw({"HSET", std::string(structure::kProviderSourceHash), id,
       R"({"cookie_sync_url":"https://sync.example/u?id=1","name":"x"})"});

  structure::Adsource_Tracker source = Run(fetching::FetchAdsourceTracker(id, client_));
  EXPECT_EQ(source.Adsource_id, id);
  ASSERT_EQ(source.Data.size(), 1u);
  EXPECT_EQ(source.Data[0].Tracker_src, "https://t.example/p.gif");
  structure::Adunit_Tracker unit = Run(fetching::FetchAdunitTracker(id, client_));
  EXPECT_EQ(unit.Adunit_id, "") << "tracker fields are matched exactly";
  EXPECT_EQ(unit.Tracker_id, "t-2");
  EXPECT_EQ(Run(fetching::FetchProviderDetails(id, client_)).Type, "2");
  EXPECT_EQ(Run(fetching::FetchProviderCookieSync(id, client_)), "https://sync.example/u?id=1");
  Raw({"DEL", structure::AdsourceTrackerKey(id), structure::AdunitTrackerKey(id),
       structure::ProviderKey(id)});
  Raw({"HDEL", std::string(structure::kProviderSourceHash), id});
}

TEST_F(Fetch, BrokenDataNeverFailsAFetch) {
  const std::string id = UniqueId("bad");
  const std::string huge(1 << 20, 'x');
  Raw({"HSET", structure::AdsourceKey(id), "adsourceid", id, "adformat", "Banner", "banner_size", huge,
       "capping", R"({"pacing":"even","capping":{"count":99999999999999999999,"interval":"day"}})", "name",
       huge, "thirdpartytag", std::string("\xff\xfe<b>\x80", 6)});
  Raw({"SET", structure::TargetDataKey(id), "{\"os\":"});
  Raw({"HSET", structure::AdsourceTrackerKey(id), "Trackers_Data", R"({"event":"1"})"});

  testing::internal::CaptureStdout();
  structure::AdSourceDetails source = Run(fetching::FetchAdsourceModel(id, client_));
  structure::Adsource_Tracker trackers = Run(fetching::FetchAdsourceTracker(id, client_));
  std::string printed = (common::FlushConsole(), testing::internal::GetCapturedStdout());
  EXPECT_EQ(source.Name.size(), huge.size());
  EXPECT_EQ(source.Capping.Pacing, "even");
  EXPECT_EQ(source.Capping.Cappings.Count, 0);
  EXPECT_EQ(source.Capping.Cappings.Intervel, "day");
  EXPECT_TRUE(source.TargetData.OS.empty());
  EXPECT_EQ(source.Height, 0);
  EXPECT_EQ(source.Width, 0);
  EXPECT_EQ(source.Thirdpartytag, "\xEF\xBF\xBD\xEF\xBF\xBD<b>\xEF\xBF\xBD");  // kept as valid UTF-8
  EXPECT_TRUE(trackers.Data.empty());
  EXPECT_NE(printed.find("cannot unmarshal number"), std::string::npos) << printed;
  EXPECT_NE(printed.find("cannot unmarshal object"), std::string::npos) << printed;

  // Odd ids only name keys that do not exist; nothing else happens.
  const std::string marker = UniqueId("marker");
  Raw({"SET", marker, "1"});
  for (const std::string& odd :
       {std::string(), std::string("a b"), std::string("x\r\nFLUSHALL\r\n"), std::string("*"),
        std::string("\0\n", 2), std::string(4096, '%'), std::string("\xe2\x82\xac")}) {
    EXPECT_EQ(Run(fetching::FetchTagModel(odd, client_)).Status, "");
    EXPECT_EQ(Run(fetching::FetchAdunitModel(odd, client_)).Adunit_type, "");
    EXPECT_EQ(Run(fetching::FetchBannerSize(odd, client_)).Width, 0);
  }
  EXPECT_EQ(Raw({"GET", marker}).reply.str, "1");
  Raw({"DEL", marker, structure::AdsourceKey(id), structure::TargetDataKey(id),
       structure::AdsourceTrackerKey(id)});
}

TEST_F(Fetch, AnUnreachableServerGivesEmptyRecords) {
  net::RedisOptions nowhere = *options_;
  nowhere.port = "1";  // nothing listens on port 1
  nowhere.connect_timeout = std::chrono::milliseconds(200);
  redisclient::RedisClient down(std::make_shared<net::RedisPool>(io_.executor(), nowhere, 1));
  testing::internal::CaptureStdout();
  structure::AdSourceDetails source = Run(fetching::FetchAdsourceModel("a", down));
  std::string printed = (common::FlushConsole(), testing::internal::GetCapturedStdout());
  EXPECT_EQ(source.Adsourceid, "");
  // A record that was not read has no capping to decode.
  EXPECT_EQ(printed, "");
  EXPECT_EQ(Run(fetching::FetchTagModel("t", down)).Status, "");
  EXPECT_EQ(Run(fetching::FetchAdunitLevels("u", down)).Direct.Levels.size(), 0u);
}

}  // namespace
}  // namespace catalogue_test
