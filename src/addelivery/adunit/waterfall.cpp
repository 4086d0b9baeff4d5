#include "addelivery/adunit/waterfall.h"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <charconv>
#include <map>
#include <mutex>

#include "addelivery/adunit/statistics.h"
#include "addelivery/delivery/direct_ad.h"
#include "addelivery/delivery/multi_bidding.h"
#include "addelivery/delivery/programmatic.h"
#include "addelivery/structure/catalogue.h"
#include "addelivery/validation/validation.h"
#include "common/number.h"
#include "common/task_group.h"

namespace addelivery::adunit {

namespace {

constexpr std::size_t kLevelCount = std::size(structure::kPriorityLevels);

// The rank of a level key, or kLevelCount for an unknown key.
std::size_t LevelRank(std::string_view key) {
  for (std::size_t rank = 0; rank < kLevelCount; ++rank) {
    if (structure::kPriorityLevels[rank] == key) return rank;
  }
  return kLevelCount;
}

template <class Record>
const auto& LevelList(const Record& record, std::size_t rank) {
  static constexpr decltype(&Record::Priorty_1) lists[] = {
      &Record::Priorty_1, &Record::Priorty_2, &Record::Priorty_3, &Record::Priorty_4, &Record::Priorty_5};
  return record.*lists[rank];
}

// A whole decimal integer, else 0.
std::int64_t IntegerOrZero(std::string_view text) {
  const common::ParsedInt parsed = common::ParseInt(text);
  return parsed.error.empty() ? parsed.value : 0;
}

bool PassesCatalogueCheck(const structure::AdSourceDetails& s, std::string_view environment) {
  return validation::AdsourceValidation(s.Adformat, s.Src_Obj, s.Adtype, s.Bidprice, s.Width, s.FileName,
                                        s.Provider, s.Height, s.Status, s.Is_Deleted, s.Env_Type,
                                        environment);
}

void PlanPriceRun(const structure::ToviraOutput& ctx, LevelPlan& plan) {
  if (!ctx.DrtadsourceRes.empty()) {
    plan.direct = true;
    plan.programmatic = !ctx.RTBAdsourcesRes.empty();
  } else {
    plan.programmatic = true;
  }
}

boost::asio::awaitable<void> ReadProvider(const std::string& id, structure::ProviderDetails& out,
                                          const ScreeningServices& services) {
  out = co_await services.provider(id);
}

boost::asio::awaitable<void> RunStep(const ChoiceServices::Step& step, structure::ToviraOutputPtr ctx,
                                     std::vector<structure::AdSourceDetails> sources) {
  if (step) co_await step(std::move(ctx), std::move(sources));
}

}  // namespace

std::vector<std::string> PriorityChecker(std::vector<std::string> keys) {
  std::vector<std::string> ordered;
  for (std::string_view level : structure::kPriorityLevels) {
    if (std::find(keys.begin(), keys.end(), level) != keys.end()) ordered.emplace_back(level);
  }
  return ordered;
}

std::int64_t StartIndex(const structure::ToviraOutput& ctx) {
  std::int64_t start = 0;
  if (ctx.MultiadPrebidCal == "yes" && ctx.R)
    start = IntegerOrZero(ctx.R->query.Get("MultiAdformatPriority"));
  if (ctx.Adunit_type == "PrebidPriority") start = ctx.Priority_Call;
  return start;
}

std::vector<std::string> MarketplaceAdsourceIds(
    const std::vector<fetching::MarketplaceSources>& marketplaces) {
  std::vector<std::string> ids;
  for (const fetching::MarketplaceSources& market : marketplaces) {
    if (market.Marketplace.Status != "1" || !market.Marketplace.Is_Deleted.empty()) continue;
    for (const structure::ConnAdSourceDetails& entry : market.Adsources) ids.push_back(entry.Adsourceid);
  }
  return ids;
}

GatheredLevel GatherLevel(structure::ToviraOutput& ctx, LevelMarketplaces marketplaces,
                          std::vector<structure::AdSourceDetails> market_sources,
                          std::vector<structure::AdSourceDetails> direct_sources) {
  GatheredLevel level;
  const bool has_marketplaces = marketplaces == LevelMarketplaces::kListed;
  const std::string& environment = ctx.Globalvariable.Environment;
  if (has_marketplaces) {
    ctx.MultiAdFormat = !market_sources.empty();
    for (structure::AdSourceDetails& source : market_sources) {
      if (!PassesCatalogueCheck(source, environment)) continue;
      level.passed = true;
      if (IsPrebid(source.Adtype) && ctx.MultiAdFormat) ctx.PrebidConnected = true;
      const bool wrong_size = source.Adformat == "Banner" && (source.Height != ctx.Banner_Template.Height ||
                                                              source.Width != ctx.Banner_Template.Width);
      if (!wrong_size) level.sources.push_back(std::move(source));
    }
  }
  for (structure::AdSourceDetails& source : direct_sources) {
    if (!PassesCatalogueCheck(source, environment)) continue;
    level.passed = true;
    if (IsPrebid(source.Adtype)) {
      ctx.PrebidConnected = true;
      if (!has_marketplaces) ctx.MultiAdFormat = true;
    }
    level.sources.push_back(std::move(source));
  }
  return level;
}

LevelPlan ChooseLevelPath(structure::ToviraOutput& ctx) {
  const bool direct = !ctx.DrtadsourceRes.empty();
  const bool rtb = !ctx.RTBAdsourcesRes.empty();
  const bool prebid = !ctx.PrebidAdsources.empty();
  if (int(direct) + int(rtb) + int(prebid) >= 2) ctx.MultiAdFormat = true;

  LevelPlan plan;
  if (ctx.MultiAdFormat && (direct || rtb)) {
    if (ctx.MultiadPrebidCal == "yes") {
      ctx.Multiads = true;
      if (ctx.NextPriority && prebid) {
        plan.prebid = true;
      } else {
        PlanPriceRun(ctx, plan);
      }
      plan.multi_bidding = true;
    } else if (ctx.MultiadPrebidCal.empty()) {
      if (prebid) {
        plan.prebid = true;
      } else {
        if (rtb) ctx.Multiads = true;
        PlanPriceRun(ctx, plan);
      }
      plan.multi_bidding = true;
    }
    // Any other callback value: this level is left alone.
    return plan;
  }
  if (direct) {
    ctx.Multiads = false;
    plan.direct = true;
  } else if (rtb) {
    ctx.Multiads = false;
    plan.programmatic = true;
  } else if (prebid) {
    ctx.Multiads = false;
    ctx.MultiAdFormat = false;
    plan.prebid = true;
  }
  return plan;
}

void ResetLevel(structure::ToviraOutput& ctx) {
  for (auto* list : {&ctx.Drtadsource, &ctx.DrtadsourceRes, &ctx.Prgrmadsource, &ctx.PrgrmadsourceRes,
                     &ctx.MPadsource, &ctx.RTBAdsources, &ctx.RTBAdsourcesRes, &ctx.PrebidAdsources,
                     &ctx.MPRTBAdsources, &ctx.MPPrebidAdsources}) {
    list->clear();
  }
  ctx.PrebidConnected = false;
  ctx.NextPriority = false;
}

WaterfallServices DefaultWaterfallServices() {
  WaterfallServices services;
  services.screening = DefaultScreeningServices();
  services.choice.direct = [](structure::ToviraOutputPtr ctx,
                              std::vector<structure::AdSourceDetails> survivors) {
    return delivery::DirectAD(std::move(ctx), std::move(survivors));
  };
  services.choice.programmatic = [](structure::ToviraOutputPtr ctx,
                                    std::vector<structure::AdSourceDetails> survivors) {
    return delivery::ProgrammaticAd(std::move(ctx), std::move(survivors));
  };
  services.choice.prebid = [](structure::ToviraOutputPtr ctx,
                              std::vector<structure::AdSourceDetails> survivors) {
    return delivery::PrebidAd(std::move(survivors), std::move(ctx));
  };
  services.choice.multi_bidding = [](structure::ToviraOutputPtr ctx) {
    return delivery::MultiAdBiddingCal(std::move(ctx));
  };
  return services;
}

boost::asio::awaitable<void> AdDeliveryProcess(std::vector<structure::AdSourceDetails> adsources,
                                               structure::ToviraOutputPtr ctx,
                                               const WaterfallServices& services) {
  ctx->Adsource_details = adsources;
  std::mutex level_lock;
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  common::TaskGroup group(executor);

  // Sources of one provider share its record: each is read once, all of
  // them at the same time.
  std::map<std::string, structure::ProviderDetails> providers;
  for (const structure::AdSourceDetails& source : adsources) providers.try_emplace(source.Provider);
  for (auto& [id, provider] : providers) group.Spawn(ReadProvider(id, provider, services.screening));
  co_await group.Wait();

  for (structure::AdSourceDetails& source : adsources) {
    const structure::ProviderDetails& provider = providers.at(source.Provider);
    AllAdsourceChecks(ctx, std::move(source), provider, level_lock, services.screening, executor);
  }

  // Phase 1 is done: the class lists no longer change.
  ScreenLevel(ctx, level_lock, services.screening, executor, group);
  co_await group.Wait();

  const LevelPlan plan = ChooseLevelPath(*ctx);
  const ChoiceServices& choice = services.choice;
  if (plan.prebid && choice.prebid) co_await choice.prebid(ctx, ctx->PrebidAdsources);
  if (plan.direct) group.Spawn(RunStep(choice.direct, ctx, ctx->DrtadsourceRes));
  if (plan.programmatic) group.Spawn(RunStep(choice.programmatic, ctx, ctx->RTBAdsourcesRes));
  co_await group.Wait();
  if (plan.multi_bidding && ctx->Multiads && choice.multi_bidding) co_await choice.multi_bidding(ctx);
}

boost::asio::awaitable<void> GetAdsourceDetails(structure::ToviraOutputPtr ctx, std::string adunit_id) {
  co_await GetAdsourceDetails(std::move(ctx), std::move(adunit_id), DefaultWaterfallServices(),
                              redisclient::Access());
}

namespace {

boost::asio::awaitable<void> WalkLevels(structure::ToviraOutputPtr ctx, const std::string& adunit_id,
                                        const WaterfallServices& services, redisclient::RedisClient& client) {
  fetching::AdunitLevels connections = co_await fetching::FetchAdunitLevels(adunit_id, client);
  std::vector<std::string> keys = connections.Direct.Levels;
  keys.insert(keys.end(), connections.Market.Levels.begin(), connections.Market.Levels.end());
  const std::vector<std::string> priority = PriorityChecker(std::move(keys));

  const std::int64_t start = StartIndex(*ctx);
  ctx->MultiAdformatPriority = start;
  if (start < 0) co_return;
  const auto count = static_cast<std::int64_t>(priority.size());

  for (std::int64_t i = start; i < count && !ctx->AdDelivered; ++i) {
    if (ctx->Adunit_type == "PrebidPriority" || (ctx->MultiadPrebidCal == "yes" && i != start)) {
      ctx->NextPriority = true;
    }
    const std::size_t rank = LevelRank(priority[static_cast<std::size_t>(i)]);

    std::vector<std::string> market_ids;
    for (const auto& entry : LevelList(connections.Market.Details, rank))
      market_ids.push_back(entry.MarketAdsourceid);
    std::vector<std::string> ids;
    if (!market_ids.empty()) {
      std::vector<fetching::MarketplaceSources> markets =
          co_await fetching::FetchMarketplaces(market_ids, client);
      ids = MarketplaceAdsourceIds(markets);
    }
    const std::size_t market_count = ids.size();
    for (const auto& entry : LevelList(connections.Direct.Details, rank)) ids.push_back(entry.Adsourceid);

    std::vector<structure::AdSourceDetails> fetched;
    if (!ids.empty()) fetched = co_await fetching::FetchAdsourceModels(ids, client);
    fetched.resize(ids.size());
    const auto split = fetched.begin() + static_cast<std::ptrdiff_t>(market_count);
    std::vector<structure::AdSourceDetails> market_sources(std::make_move_iterator(fetched.begin()),
                                                           std::make_move_iterator(split));
    std::vector<structure::AdSourceDetails> direct_sources(std::make_move_iterator(split),
                                                           std::make_move_iterator(fetched.end()));

    GatheredLevel level =
        GatherLevel(*ctx, market_ids.empty() ? LevelMarketplaces::kNone : LevelMarketplaces::kListed,
                    std::move(market_sources), std::move(direct_sources));
    if (!level.passed) continue;

    ctx->Priority_Level = i;
    if (i + 1 < count) ctx->Priority_Next = i + 1;
    co_await AdDeliveryProcess(std::move(level.sources), ctx, services);
    if (ctx->Internal_ad || ctx->External_ad) co_return;
    ResetLevel(*ctx);
  }
}

}  // namespace

boost::asio::awaitable<void> GetAdsourceDetails(structure::ToviraOutputPtr ctx, std::string adunit_id,
                                                WaterfallServices services,
                                                redisclient::RedisClient& client) {
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  // The screening counts of every level walked go to the recorder once.
  try {
    co_await WalkLevels(ctx, adunit_id, services, client);
  } catch (...) {
    RecordPendingCounts(executor, *ctx);
    throw;
  }
  RecordPendingCounts(executor, *ctx);
}

}  // namespace addelivery::adunit
