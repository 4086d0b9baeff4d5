#pragma once

// Screening of one priority level's ad sources: each source is classed as
// direct or programmatic by its provider, then checked against its frequency
// cap and its targeting. Survivors land in the context's result lists. The
// rules are plain functions; the tasks below only fetch, check and append.

#include "addelivery/deliverylimitation/targeting_rules.h"
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "addelivery/structure/catalogue.h"
#include "common/task_group.h"
#include "addelivery/structure/tovira_output.h"
#include "net/http_types.h"

namespace addelivery::adunit {

// A Prebid bidder set ("B_PBID" or "V_PBID").
bool IsPrebid(std::string_view adtype);

// Active: status exactly "1" and not deleted.
bool ProviderActive(const structure::ProviderDetails& provider);

enum class SourceClass { kDirect, kProgrammatic, kDropped };

// The class a provider's type gives a source of `adtype`.
SourceClass ClassifyByProvider(std::string_view provider_type, std::string_view adtype);

// At least one targeting list is non-empty.
bool HasTargeting(const structure::TargetingData& target);
// The capping record names a pacing.
bool HasPacing(const structure::AdSourceDetails& source);

// Which checks a direct source must pass.
enum class DirectChecks { kCappingAndTargeting, kCappingOnly, kTargetingOnly, kNone };
DirectChecks DirectChecksFor(std::string_view adunit_type, const structure::AdSourceDetails& source);

// Whether a statistic may be started: not on the first level of the
// multi-format callback, whose statistics the first call already counted.
bool StatisticsAllowed(const structure::ToviraOutput& ctx);

// The outside steps screening uses, replaceable in tests.
struct ScreeningServices {
  std::function<boost::asio::awaitable<structure::ProviderDetails>(std::string)> provider;
  std::function<boost::asio::awaitable<bool>(structure::AdSourceDetails)> capping;
  std::function<boost::asio::awaitable<bool>(structure::TargetingData, deliverylimitation::DeliverLimitStruct)>
      targeting;
  // The targeting verdict when it needs no catalogue read (nothing: ask
  // `targeting`). Unset, every targeted source is asked.
  std::function<std::optional<bool>(const structure::TargetingData&, const deliverylimitation::VisitorTargeting&)>
      targeting_now;
  std::function<boost::asio::awaitable<std::string>(std::string)> cookie_sync;
  // Statistics are started on the given executor and never awaited.
  std::function<void(const boost::asio::any_io_executor&, const structure::ToviraOutputPtr&,
                     const structure::AdSourceDetails&)>
      request_stat;
  std::function<void(const boost::asio::any_io_executor&, const structure::ToviraOutputPtr&,
                     const structure::AdSourceDetails&, const std::string&)>
      response_stat;
};

// Catalogue reads, the capping check, targeting and the background
// statistics on the caller's executor.
ScreeningServices DefaultScreeningServices();

// Phase 1: classes `source` into Drtadsource or Prgrmadsource by its
// provider's record (read once per level for all its sources) and starts its
// request statistic on `executor`. Nothing here waits, so it runs inline.
void AllAdsourceChecks(const structure::ToviraOutputPtr& ctx, structure::AdSourceDetails source,
                       const structure::ProviderDetails& provider, std::mutex& level_lock,
                       const ScreeningServices& services, const boost::asio::any_io_executor& executor);

// Phase 2 for a direct source: capping and targeting, into DrtadsourceRes.
boost::asio::awaitable<void> DirectAdArrayAdd(structure::ToviraOutputPtr ctx,
                                              structure::AdSourceDetails source, std::mutex& level_lock,
                                              const ScreeningServices& services);

// Phase 2 for a programmatic source: targeting, into RTBAdsourcesRes or
// PrebidAdsources.
boost::asio::awaitable<void> ProgramAdArrayAdd(structure::ToviraOutputPtr ctx,
                                               structure::AdSourceDetails source, std::mutex& level_lock,
                                               const ScreeningServices& services);

// What the checks of one source come to before any I/O: decided, or left to
// a task that reads.
enum class Screened { kPassed, kFailed, kNeedsTask };

// The visitor values of targeting, for all the sources of one level.
deliverylimitation::VisitorTargeting LevelVisitor(const structure::ToviraOutput& ctx);

// Phase 2 without I/O for a direct source: the targeting verdict when it
// needs no read, and the capping record's validity; kNeedsTask when a read
// is left (the OS names, the counters), for DirectAdArrayAdd.
Screened ScreenDirectNow(const structure::ToviraOutput& ctx, const structure::AdSourceDetails& source,
                         const deliverylimitation::VisitorTargeting& visitor, const ScreeningServices& services);
// The same for a programmatic source: kNeedsTask for an RTB source that
// passes (its cookie-sync address is read) or one whose OS names are.
Screened ScreenProgrammaticNow(const structure::ToviraOutput& ctx, const structure::AdSourceDetails& source,
                               const deliverylimitation::VisitorTargeting& visitor,
                               const ScreeningServices& services);

// Phase 2 of a whole level: each source is screened in this one pass over
// the class lists; only those that must read get a task, in `group`'s
// round (the caller awaits it).
void ScreenLevel(const structure::ToviraOutputPtr& ctx, std::mutex& level_lock, const ScreeningServices& services,
                 const boost::asio::any_io_executor& executor, common::TaskGroup& group);

// The appends, under the level's lock. A Prebid source is dropped for an
// adapter ad unit; an RTB source needs its cookie-sync address, read before
// the lock is taken.
void SumOfDirectADSRES(structure::ToviraOutput& ctx, structure::AdSourceDetails source,
                       std::mutex& level_lock);
void SumOfProgrmADSRES(structure::ToviraOutput& ctx, structure::AdSourceDetails source,
                       std::mutex& level_lock);

}  // namespace addelivery::adunit
