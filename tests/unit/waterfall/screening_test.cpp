// Screening of a level's sources: classing by provider, the checks a source
// must pass, the statistics it starts, and the level's phases joined in order.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "addelivery/adunit/waterfall.h"
#include "fixtures.h"

namespace waterfall_test {
namespace {

namespace adunit = addelivery::adunit;
namespace structure = addelivery::structure;

TEST(Screening, ProviderTypeClassesTheSource) {
  using adunit::SourceClass;
  struct Case {
    const char* type;
    const char* adtype;
    SourceClass expected;
  };
  const std::vector<Case> cases = {
      {"0", "B_PBID", SourceClass::kDirect},       {"1", "B_IMG", SourceClass::kProgrammatic},
      {"2", "B_IMG", SourceClass::kDirect},        {"2", "V_VAST", SourceClass::kDirect},
      {"2", "B_PBID", SourceClass::kProgrammatic}, {"2", "b_img", SourceClass::kProgrammatic},
      {"", "B_IMG", SourceClass::kDropped},        {"01", "B_IMG", SourceClass::kDropped},
      {"3", "B_IMG", SourceClass::kDropped},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(adunit::ClassifyByProvider(c.type, c.adtype), c.expected) << c.type << " " << c.adtype;
  }
}

TEST(Screening, DirectSourceChecksByPacingTargetingAndAdapter) {
  using adunit::DirectChecks;
  struct Case {
    const char* adunit_type;
    bool pacing, targeting;
    DirectChecks expected;
  };
  const std::vector<Case> cases = {
      {"async", true, true, DirectChecks::kCappingAndTargeting},
      {"async", true, false, DirectChecks::kCappingOnly},
      {"async", false, true, DirectChecks::kTargetingOnly},
      {"VideoVast", false, false, DirectChecks::kNone},
      {"Adapter", true, true, DirectChecks::kTargetingOnly},
      {"Adapter", true, false, DirectChecks::kNone},
  };
  for (const Case& c : cases) {
    auto source = Source("s", "B_IMG");
    if (c.pacing) source.Capping.Pacing = "even";
    if (c.targeting) source.TargetData.Country.push_back("KR");
    EXPECT_EQ(adunit::DirectChecksFor(c.adunit_type, source), c.expected)
        << c.adunit_type << c.pacing << c.targeting;
  }
}

// Screening services that answer from tables and record what was asked.
struct FakeCatalogue {
  std::map<std::string, structure::ProviderDetails> providers;
  std::set<std::string> capped;    // sources whose cap is reached
  std::set<std::string> excluded;  // sources whose targeting fails
  std::mutex mutex;
  std::vector<std::string> capping_checked, request_stats, response_stats, provider_reads, targeting_asked;
  // Targeting decided in the walk's own pass, without a task.
  bool decide_now = false;

  void Provider(const std::string& source_id, const char* type, const char* status = "1") {
    structure::ProviderDetails provider;
    provider.Type = type;
    provider.Status = status;
    provider.ProviderSrc = "src-" + source_id;
    providers["provider-" + source_id] = provider;
  }

  adunit::WaterfallServices Services(std::vector<std::vector<std::string>>* direct_calls) {
    adunit::WaterfallServices services;
    auto& s = services.screening;
    s.provider = [this](std::string id) -> boost::asio::awaitable<structure::ProviderDetails> {
      {
        std::lock_guard lock(mutex);
        provider_reads.push_back(id);
      }
      auto found = providers.find(id);
      co_return found == providers.end() ? structure::ProviderDetails{} : found->second;
    };
    s.capping = [this](structure::AdSourceDetails source) -> boost::asio::awaitable<bool> {
      std::lock_guard lock(mutex);
      capping_checked.push_back(source.Adsourceid);
      co_return !capped.contains(source.Adsourceid);
    };
    s.targeting = [this](structure::TargetingData target,
                         addelivery::deliverylimitation::DeliverLimitStruct) -> boost::asio::awaitable<bool> {
      const std::string country = target.Country.empty() ? "" : target.Country.front();
      {
        std::lock_guard lock(mutex);
        targeting_asked.push_back(country);
      }
      co_return !excluded.contains(country);
    };
    if (decide_now) {
      s.targeting_now = [this](const structure::TargetingData& target,
                               const addelivery::deliverylimitation::VisitorTargeting&) -> std::optional<bool> {
        return !excluded.contains(target.Country.empty() ? "" : target.Country.front());
      };
    }
    s.cookie_sync = [](std::string provider_src) -> boost::asio::awaitable<std::string> {
      co_return "https://sync.example/" + provider_src;
    };
    s.request_stat = [this](const boost::asio::any_io_executor&, const structure::ToviraOutputPtr&,
                            const structure::AdSourceDetails& source) {
      std::lock_guard lock(mutex);
      request_stats.push_back(source.Adsourceid + "/" + source.Request_id);
    };
    s.response_stat = [this](const boost::asio::any_io_executor&, const structure::ToviraOutputPtr&,
                             const structure::AdSourceDetails& source, const std::string& count) {
      std::lock_guard lock(mutex);
      response_stats.push_back(source.Adsourceid + "/" + count);
    };
    services.choice.direct =
        [direct_calls](structure::ToviraOutputPtr,
                       std::vector<structure::AdSourceDetails> survivors) -> boost::asio::awaitable<void> {
      std::vector<std::string> ids;
      for (auto& s : survivors) ids.push_back(s.Adsourceid);
      direct_calls->push_back(ids);
      co_return;
    };
    services.choice.prebid = services.choice.direct;
    return services;
  }
};

// Sources targeted at a country named after themselves, so the fake can fail
// them one by one.
structure::AdSourceDetails Targeted(std::string id, std::string adtype, std::string adformat = "Banner") {
  auto source = Source(id, std::move(adtype), std::move(adformat));
  source.TargetData.Country.push_back(id);
  return source;
}

structure::AdSourceDetails Paced(std::string id, std::string interval = "day") {
  auto source = Source(id, "B_IMG");
  source.Capping.Pacing = "even";
  source.Capping.Cappings.Count = 10;
  source.Capping.Cappings.Intervel = std::move(interval);
  return source;
}

std::vector<std::string> Sorted(const std::vector<structure::AdSourceDetails>& sources) {
  std::vector<std::string> ids;
  for (const auto& source : sources) ids.push_back(source.Adsourceid);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> SortedIds(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

void RunLevel(structure::ToviraOutputPtr ctx, std::vector<structure::AdSourceDetails> sources,
              const adunit::WaterfallServices& services) {
  boost::asio::io_context ioc;
  auto done = boost::asio::co_spawn(ioc, adunit::AdDeliveryProcess(std::move(sources), ctx, services),
                                    boost::asio::use_future);
  ioc.run();
  done.get();
}

TEST(Screening, LevelSortsSourcesThroughBothPhases) {
  // The same outcome whether targeting is decided in the level's one pass
  // or by a task per source.
  for (const bool decide_now : {false, true}) {
    SCOPED_TRACE(decide_now ? "decided in the pass" : "decided by tasks");
    FakeCatalogue fake;
    fake.decide_now = decide_now;
    fake.Provider("direct-ok", "0");
    fake.Provider("direct-capped", "0");
    fake.Provider("direct-no-interval", "0");
    fake.Provider("direct-excluded", "2");
    fake.Provider("rtb", "1");
    fake.Provider("rtb-excluded", "1");
    fake.Provider("prebid-video", "1");
    fake.Provider("prebid-excluded", "2");
    fake.Provider("unknown-type", "7");
    fake.Provider("inactive-direct", "0", "0");
    fake.capped = {"direct-capped"};
    fake.excluded = {"direct-excluded", "rtb-excluded", "prebid-excluded"};

    auto ctx = std::make_shared<structure::ToviraOutput>();
    ctx->Adunit_type = "async";
    ctx->Adunit_details.Adunit_type = "1";
    ctx->Request_Id = "req";
    auto direct_excluded = Targeted("direct-excluded", "B_IMG");
    direct_excluded.Capping = Paced("x").Capping;
    std::vector<structure::AdSourceDetails> sources = {
        Paced("direct-ok"),
        Paced("direct-capped"),
        Paced("direct-no-interval", ""),
        direct_excluded,
        Source("rtb", "B_HTML"),
        Targeted("rtb-excluded", "B_HTML"),
        Source("prebid-video", "V_PBID", "Video"),
        Targeted("prebid-excluded", "B_PBID"),
        Source("unknown-type", "B_IMG"),
        Source("inactive-direct", "B_IMG"),
        Source("no-provider", "B_IMG"),
    };
    std::vector<std::vector<std::string>> direct_calls;
    RunLevel(ctx, sources, fake.Services(&direct_calls));

    EXPECT_EQ(ctx->Adsource_details.size(), sources.size());
    EXPECT_EQ(Sorted(ctx->Drtadsource),
              (std::vector<std::string>{"direct-capped", "direct-excluded", "direct-no-interval", "direct-ok"}));
    EXPECT_EQ(Sorted(ctx->Prgrmadsource),
              (std::vector<std::string>{"prebid-excluded", "prebid-video", "rtb", "rtb-excluded"}));
    // Sources of an inactive or missing provider are screened out.
    EXPECT_EQ(Sorted(ctx->DrtadsourceRes), (std::vector<std::string>{"direct-ok"}));
    ASSERT_EQ(Sorted(ctx->RTBAdsourcesRes), (std::vector<std::string>{"rtb"}));
    EXPECT_EQ(ctx->RTBAdsourcesRes[0].Cookie_Sync_url, "https://sync.example/src-rtb");
    EXPECT_EQ(ctx->RTBAdsourcesRes[0].Request_id, "req");
    EXPECT_EQ(ctx->RTBAdsourcesRes[0].Provider_Src_id, "src-rtb");
    EXPECT_EQ(Sorted(ctx->PrebidAdsources), (std::vector<std::string>{"prebid-video"}));
    EXPECT_TRUE(ctx->Is_Multiadformat);  // a video bidder on a banner ad unit

    // An invalid capping record fails without asking the cap; a source whose
    // targeting fails is not capping-checked at all.
    EXPECT_EQ(SortedIds(fake.capping_checked), (std::vector<std::string>{"direct-capped", "direct-ok"}));
    // Requests: every direct or dropped non-Prebid source of an active
    // provider, plus the Prebid source stopped by its targeting. RTB sources
    // are counted when they are called, not here.
    EXPECT_EQ(SortedIds(fake.request_stats),
              SortedIds({"direct-ok/req", "direct-capped/req", "direct-no-interval/req", "direct-excluded/req",
                         "unknown-type/req", "prebid-excluded/req"}));
    EXPECT_EQ(SortedIds(fake.response_stats), SortedIds({"direct-ok/1"}));

    // A mixed level with a Prebid survivor goes to the Prebid page alone.
    EXPECT_TRUE(ctx->MultiAdFormat);
    EXPECT_FALSE(ctx->Multiads);
    EXPECT_EQ(direct_calls, (std::vector<std::vector<std::string>>{{"prebid-video"}}));

    // Decided in the walk's pass, targeting asks nothing; otherwise each
    // targeted source's task asks.
    EXPECT_EQ(fake.targeting_asked.empty(), decide_now);
  }
}

TEST(Screening, DirectAndRtbSurvivorsRunThePriceComparison) {
  FakeCatalogue fake;
  fake.Provider("direct", "0");
  fake.Provider("rtb", "1");
  auto ctx = std::make_shared<structure::ToviraOutput>();
  ctx->Adunit_type = "async";
  std::vector<std::vector<std::string>> direct_calls;
  RunLevel(ctx, {Source("direct", "B_IMG"), Source("rtb", "B_HTML")}, fake.Services(&direct_calls));
  EXPECT_TRUE(ctx->MultiAdFormat);
  EXPECT_TRUE(ctx->Multiads);
  EXPECT_EQ(direct_calls, (std::vector<std::vector<std::string>>{{"direct"}}));
}

TEST(Screening, EachProviderIsReadOncePerLevel) {
  FakeCatalogue fake;
  fake.Provider("shared", "0");
  fake.Provider("own", "1");
  std::vector<structure::AdSourceDetails> sources;
  for (const char* id : {"a", "b", "c"}) {
    sources.push_back(Source(id, "B_IMG"));
    sources.back().Provider = "provider-shared";
  }
  sources.push_back(Source("own", "B_HTML"));
  auto ctx = std::make_shared<structure::ToviraOutput>();
  ctx->Adunit_type = "async";
  ctx->Request_Id = "req";
  std::vector<std::vector<std::string>> direct_calls;
  RunLevel(ctx, sources, fake.Services(&direct_calls));

  EXPECT_EQ(SortedIds(fake.provider_reads), (std::vector<std::string>{"provider-own", "provider-shared"}));
  EXPECT_EQ(Sorted(ctx->Drtadsource), (std::vector<std::string>{"a", "b", "c"}));
  for (const auto& source : ctx->Drtadsource) EXPECT_EQ(source.Provider_Src_id, "src-shared");
  EXPECT_EQ(Sorted(ctx->Prgrmadsource), (std::vector<std::string>{"own"}));
}

TEST(Screening, AdapterUnitSkipsCappingAndDropsPrebid) {
  FakeCatalogue fake;
  fake.Provider("paced", "0");
  fake.Provider("prebid", "1");
  fake.capped = {"paced"};
  auto ctx = std::make_shared<structure::ToviraOutput>();
  ctx->Adunit_type = "Adapter";
  std::vector<std::vector<std::string>> direct_calls;
  RunLevel(ctx, {Paced("paced"), Source("prebid", "B_PBID")}, fake.Services(&direct_calls));
  EXPECT_EQ(Sorted(ctx->DrtadsourceRes), (std::vector<std::string>{"paced"}));
  EXPECT_TRUE(ctx->PrebidAdsources.empty());
  EXPECT_TRUE(fake.capping_checked.empty());
  ASSERT_EQ(direct_calls.size(), 1u);
  EXPECT_FALSE(ctx->Multiads);
}

TEST(Screening, StatisticsFollowTheCallbackRule) {
  struct Case {
    const char* multiad;
    bool next_priority;
    bool counted;
  };
  const std::vector<Case> cases = {
      {"", false, true}, {"yes", false, false}, {"yes", true, true}, {"no", false, true}};
  for (const Case& c : cases) {
    FakeCatalogue fake;
    fake.Provider("direct", "0");
    fake.Provider("prebid", "1");
    fake.excluded = {"prebid"};
    auto ctx = std::make_shared<structure::ToviraOutput>();
    ctx->Adunit_type = "async";
    ctx->MultiadPrebidCal = c.multiad;
    ctx->NextPriority = c.next_priority;
    EXPECT_EQ(adunit::StatisticsAllowed(*ctx), c.counted);
    std::vector<std::vector<std::string>> direct_calls;
    RunLevel(ctx, {Source("direct", "B_IMG"), Targeted("prebid", "B_PBID")}, fake.Services(&direct_calls));
    EXPECT_EQ(fake.request_stats.size(), c.counted ? 2u : 0u) << c.multiad << c.next_priority;
    EXPECT_EQ(fake.response_stats.size(), c.counted ? 1u : 0u) << c.multiad << c.next_priority;
    EXPECT_EQ(Sorted(ctx->DrtadsourceRes), (std::vector<std::string>{"direct"}));
  }
}

}  // namespace
}  // namespace waterfall_test
