#include "addelivery/adunit/screening.h"

#include <boost/asio/this_coro.hpp>

#include "addelivery/adunit/statistics.h"
#include "addelivery/capping/capping.h"
#include "addelivery/deliverylimitation/targeting.h"
#include "addelivery/fetching/fetching.h"
#include "addelivery/validation/validation.h"
#include "common/clock.h"

namespace addelivery::adunit {

namespace {

constexpr std::string_view kAdapter = "Adapter";

bool IsDirectAdtype(std::string_view adtype) {
  for (std::string_view direct : {"B_HTML", "B_IMG", "B_LINK", "B_TAG", "V_LINEAR", "V_LINK", "V_VAST"}) {
    if (adtype == direct) return true;
  }
  return false;
}

void Append(std::vector<structure::AdSourceDetails>& list, structure::AdSourceDetails source,
            std::mutex& lock) {
  std::lock_guard guard(lock);
  list.push_back(std::move(source));
}

// A passing direct source: its response is counted and it joins the results.
void AcceptDirect(const structure::ToviraOutputPtr& ctx, structure::AdSourceDetails source, std::mutex& level_lock,
                  const ScreeningServices& services, const boost::asio::any_io_executor& executor) {
  if (StatisticsAllowed(*ctx) && services.response_stat) services.response_stat(executor, ctx, source, "1");
  SumOfDirectADSRES(*ctx, std::move(source), level_lock);
}

// A Prebid source that reaches the page is counted there; one that
// targeting stops is counted now.
void CountStoppedPrebid(const structure::ToviraOutputPtr& ctx, const structure::AdSourceDetails& source,
                        const ScreeningServices& services, const boost::asio::any_io_executor& executor) {
  if (IsPrebid(source.Adtype) && ctx->Adunit_type != kAdapter && StatisticsAllowed(*ctx) && services.request_stat)
    services.request_stat(executor, ctx, source);
}

// The targeting verdict without I/O, when the services can give one.
std::optional<bool> TargetingNow(const structure::AdSourceDetails& source,
                                 const deliverylimitation::VisitorTargeting& visitor,
                                 const ScreeningServices& services) {
  if (!HasTargeting(source.TargetData)) return true;
  if (!services.targeting_now) return std::nullopt;
  return services.targeting_now(source.TargetData, visitor);
}

}  // namespace

bool IsPrebid(std::string_view adtype) { return adtype == "B_PBID" || adtype == "V_PBID"; }

bool ProviderActive(const structure::ProviderDetails& provider) {
  return provider.Status == "1" && provider.Is_Deleted.empty();
}

SourceClass ClassifyByProvider(std::string_view provider_type, std::string_view adtype) {
  if (provider_type == "0") return SourceClass::kDirect;
  if (provider_type == "1") return SourceClass::kProgrammatic;
  if (provider_type == "2") return IsDirectAdtype(adtype) ? SourceClass::kDirect : SourceClass::kProgrammatic;
  return SourceClass::kDropped;
}

bool HasTargeting(const structure::TargetingData& target) {
  return !target.OS.empty() || !target.Country.empty() || !target.Enviroment.empty() ||
         !target.DaysHours.empty();
}

bool HasPacing(const structure::AdSourceDetails& source) { return !source.Capping.Pacing.empty(); }

DirectChecks DirectChecksFor(std::string_view adunit_type, const structure::AdSourceDetails& source) {
  const bool capped = adunit_type != kAdapter && HasPacing(source);
  const bool targeted = HasTargeting(source.TargetData);
  if (capped) return targeted ? DirectChecks::kCappingAndTargeting : DirectChecks::kCappingOnly;
  return targeted ? DirectChecks::kTargetingOnly : DirectChecks::kNone;
}

bool StatisticsAllowed(const structure::ToviraOutput& ctx) {
  return !(ctx.MultiadPrebidCal == "yes" && !ctx.NextPriority);
}

ScreeningServices DefaultScreeningServices() {
  ScreeningServices services;
  services.provider = [](std::string id) { return fetching::FetchProviderDetails(std::move(id)); };
  services.capping = [](structure::AdSourceDetails source) {
    return capping::CheckAdsCapping(std::move(source));
  };
  services.targeting = [](structure::TargetingData target, deliverylimitation::DeliverLimitStruct visitor) {
    return deliverylimitation::CheckAcls(std::move(target), std::move(visitor));
  };
  services.targeting_now = &deliverylimitation::VerdictWithoutOsNames;
  services.cookie_sync = [](std::string id) { return fetching::FetchProviderCookieSync(std::move(id)); };
  services.request_stat = &RequestStats_N;
  services.response_stat = &ResponseStats_N;
  return services;
}

void AllAdsourceChecks(const structure::ToviraOutputPtr& ctx, structure::AdSourceDetails source,
                       const structure::ProviderDetails& provider, std::mutex& level_lock,
                       const ScreeningServices& services, const boost::asio::any_io_executor& executor) {
  // A source of an inactive provider is screened out like any inactive
  // record: it is neither asked nor counted.
  if (!ProviderActive(provider)) return;
  source.Request_id = ctx->Request_Id;
  source.Provider_Src_id = provider.ProviderSrc;
  const SourceClass source_class = ClassifyByProvider(provider.Type, source.Adtype);
  // An RTB source's request is counted when it is sent (a source the
  // request's time does not reach is never asked); Prebid sources are
  // counted by their page.
  const bool rtb = source_class == SourceClass::kProgrammatic && !IsPrebid(source.Adtype);
  if (!IsPrebid(source.Adtype) && !rtb && StatisticsAllowed(*ctx) && services.request_stat) {
    services.request_stat(executor, ctx, source);
  }
  switch (source_class) {
    case SourceClass::kDirect:
      Append(ctx->Drtadsource, std::move(source), level_lock);
      break;
    case SourceClass::kProgrammatic:
      Append(ctx->Prgrmadsource, std::move(source), level_lock);
      break;
    case SourceClass::kDropped:
      break;
  }
}

boost::asio::awaitable<void> DirectAdArrayAdd(structure::ToviraOutputPtr ctx,
                                              structure::AdSourceDetails source, std::mutex& level_lock,
                                              const ScreeningServices& services) {
  const DirectChecks checks = DirectChecksFor(ctx->Adunit_type, source);
  const bool capped = checks == DirectChecks::kCappingAndTargeting || checks == DirectChecks::kCappingOnly;
  const bool targeted =
      checks == DirectChecks::kCappingAndTargeting || checks == DirectChecks::kTargetingOnly;
  bool passed = true;
  // Both checks only read, so their order does not change the outcome;
  // targeting goes first because it rejects most sources and mostly needs
  // no catalogue read, while capping always reads the source's counters.
  if (targeted) {
    // Targeting reads the profile the request already built.
    deliverylimitation::DeliverLimitStruct visitor = deliverylimitation::DeliverLimitOf(ctx->Globalvariable);
    passed = co_await services.targeting(source.TargetData, std::move(visitor));
  }
  if (passed && capped) {
    const structure::ImpCapping& cap = source.Capping;
    passed = validation::CappingValidation(cap.Durations.StartHour, cap.Durations.EndHour, cap.Pacing,
                                           cap.Cappings.Count, cap.Cappings.Intervel);
    if (passed) {
      passed = co_await services.capping(source);
    }
  }
  if (!passed) co_return;
  AcceptDirect(ctx, std::move(source), level_lock, services, co_await boost::asio::this_coro::executor);
}

boost::asio::awaitable<void> ProgramAdArrayAdd(structure::ToviraOutputPtr ctx,
                                               structure::AdSourceDetails source, std::mutex& level_lock,
                                               const ScreeningServices& services) {
  bool passed = true;
  if (HasTargeting(source.TargetData)) {
    deliverylimitation::DeliverLimitStruct visitor = deliverylimitation::DeliverLimitOf(ctx->Globalvariable);
    passed = co_await services.targeting(source.TargetData, std::move(visitor));
  }
  if (!passed) {
    CountStoppedPrebid(ctx, source, services, co_await boost::asio::this_coro::executor);
    co_return;
  }
  if (!IsPrebid(source.Adtype))
    source.Cookie_Sync_url = co_await services.cookie_sync(source.Provider_Src_id);
  SumOfProgrmADSRES(*ctx, std::move(source), level_lock);
}

deliverylimitation::VisitorTargeting LevelVisitor(const structure::ToviraOutput& ctx) {
  deliverylimitation::VisitorTargeting v{deliverylimitation::DeliverLimitOf(ctx.Globalvariable), {}};
  v.local = deliverylimitation::VisitorLocalHour(v.visitor.Timezone, common::DefaultClock().Now());
  return v;
}

Screened ScreenDirectNow(const structure::ToviraOutput& ctx, const structure::AdSourceDetails& source,
                         const deliverylimitation::VisitorTargeting& visitor, const ScreeningServices& services) {
  const DirectChecks checks = DirectChecksFor(ctx.Adunit_type, source);
  const bool capped = checks == DirectChecks::kCappingAndTargeting || checks == DirectChecks::kCappingOnly;
  const bool targeted =
      checks == DirectChecks::kCappingAndTargeting || checks == DirectChecks::kTargetingOnly;
  if (targeted) {
    const std::optional<bool> verdict = TargetingNow(source, visitor, services);
    if (!verdict) return Screened::kNeedsTask;
    if (!*verdict) return Screened::kFailed;
  }
  if (!capped) return Screened::kPassed;
  const structure::ImpCapping& cap = source.Capping;
  if (!validation::CappingValidation(cap.Durations.StartHour, cap.Durations.EndHour, cap.Pacing,
                                     cap.Cappings.Count, cap.Cappings.Intervel)) {
    return Screened::kFailed;
  }
  return Screened::kNeedsTask;  // the counters are read
}

Screened ScreenProgrammaticNow(const structure::ToviraOutput&, const structure::AdSourceDetails& source,
                               const deliverylimitation::VisitorTargeting& visitor,
                               const ScreeningServices& services) {
  const std::optional<bool> verdict = TargetingNow(source, visitor, services);
  if (!verdict) return Screened::kNeedsTask;
  if (!*verdict) return Screened::kFailed;
  return IsPrebid(source.Adtype) ? Screened::kPassed : Screened::kNeedsTask;  // RTB: the cookie-sync read
}

void ScreenLevel(const structure::ToviraOutputPtr& ctx, std::mutex& level_lock, const ScreeningServices& services,
                 const boost::asio::any_io_executor& executor, common::TaskGroup& group) {
  const deliverylimitation::VisitorTargeting visitor = LevelVisitor(*ctx);
  // The class lists do not change from here on; the tasks append to the
  // result lists only.
  for (const structure::AdSourceDetails& source : ctx->Drtadsource) {
    switch (ScreenDirectNow(*ctx, source, visitor, services)) {
      case Screened::kPassed:
        AcceptDirect(ctx, source, level_lock, services, executor);
        break;
      case Screened::kFailed:
        break;
      case Screened::kNeedsTask:
        group.Spawn(DirectAdArrayAdd(ctx, source, level_lock, services));
        break;
    }
  }
  for (const structure::AdSourceDetails& source : ctx->Prgrmadsource) {
    switch (ScreenProgrammaticNow(*ctx, source, visitor, services)) {
      case Screened::kPassed:
        SumOfProgrmADSRES(*ctx, source, level_lock);
        break;
      case Screened::kFailed:
        CountStoppedPrebid(ctx, source, services, executor);
        break;
      case Screened::kNeedsTask:
        group.Spawn(ProgramAdArrayAdd(ctx, source, level_lock, services));
        break;
    }
  }
}

void SumOfDirectADSRES(structure::ToviraOutput& ctx, structure::AdSourceDetails source,
                       std::mutex& level_lock) {
  Append(ctx.DrtadsourceRes, std::move(source), level_lock);
}

void SumOfProgrmADSRES(structure::ToviraOutput& ctx, structure::AdSourceDetails source,
                       std::mutex& level_lock) {
  if (!IsPrebid(source.Adtype)) {
    Append(ctx.RTBAdsourcesRes, std::move(source), level_lock);
    return;
  }
  if (ctx.Adunit_type == kAdapter) return;
  std::lock_guard guard(level_lock);
  if (ctx.Adunit_details.Adunit_type == "1" && source.Adformat == "Video") ctx.Is_Multiadformat = true;
  ctx.PrebidAdsources.push_back(std::move(source));
}

}  // namespace addelivery::adunit
