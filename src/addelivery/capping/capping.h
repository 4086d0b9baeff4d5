#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "addelivery/capping/admission.h"
#include "addelivery/structure/catalogue_adsource.h"
#include "common/clock.h"
#include "redisclient/redisclient.h"
#include "redisclient/roles.h"

// Frequency capping of direct ad sources.
//
// A source's capping record cuts its flight into slots (hours, days, 31-day
// months or the whole flight), each with an allowance of deliveries. The
// state is kept per ad source in Redis, shared by all visitors:
//   "TOVIRAFCA_" + id  "adscount=N"                    no expiry
//   "TOVIRAFCU_" + id  "start=S-end=E-impcount=IC-count=C"  300 s or until the slot ends
//                                                       ("count=Expire": none)
// The arithmetic and the rules are plain functions over these texts; the
// coroutines at the bottom only read and write the two keys, on the capping
// server that holds the source (both keys on the same one). All times are
// milliseconds since the Unix epoch.
namespace addelivery::capping {

inline constexpr std::string_view kAdsCountPrefix = "TOVIRAFCA_";
inline constexpr std::string_view kSlotPrefix = "TOVIRAFCU_";

// The slot that contains `timenow`: its end, its allowance, the number of
// slots per cycle and the slot's index within the cycle.
struct SlotCalc {
  std::int64_t timetest = 0;
  std::int64_t impcount = 0;
  std::int64_t usercount = 0;
  std::int64_t countreduce = 0;
};

// Constant-time slot arithmetic. A flight that starts after `timenow` is in
// its first slot: timetest = start + step, countreduce 0.
SlotCalc CappingCal(std::int64_t timenow, const structure::ImpCapping& impcapping);

// The slot record as stored under kSlotPrefix. A count of "Expire" reads as 0.
struct SlotRecord {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t impcount = 0;
  std::int64_t count = 0;
};

// "start=S-end=E-impcount=IC-count=C"; the "Expire" form when `expired`.
std::string FormatSlotRecord(const SlotRecord& record);
std::string FormatExpiredSlotRecord(const SlotRecord& record);
// Four "-"-separated pieces, each read after its first "="; a piece that is
// not an integer reads as 0. A text that does not have four pieces each
// holding an "=" (another writer's value) is no slot record: nullopt.
std::optional<SlotRecord> ParseSlotRecord(std::string_view text);

// "adscount=N".
std::string FormatAdsCount(std::int64_t count);
// The text after the first "=" (the whole text when there is none) read as
// an integer; anything else reads as 0.
std::int64_t ParseAdsCount(std::string_view text);

// What Redis held for one source when the decision was taken: nullopt for an
// absent key.
struct StoredCapping {
  std::optional<std::string> ads_count;
  std::optional<std::string> slot;
};

// The check's rule: may the source be delivered at `now`?
bool CappingAllows(std::int64_t now, const structure::ImpCapping& impcapping, const StoredCapping& stored);

// A planned write of one key.
struct KeyWrite {
  std::string value;
  std::int64_t expire_seconds = 0;  // 0: no expiry
};

// The slot record is kept at least 300 seconds, and until its slot has
// ended: a count whose slot record is gone then belongs to a slot that is
// over (see CurrentState).
inline constexpr std::int64_t kSlotRecordSeconds = 300;
std::int64_t SlotRecordExpiry(std::int64_t now, std::int64_t slot_end);

// What the stored texts say about the slot of `now`. For a capping record
// cut into steps, a count without its slot record was counted in a slot that
// has ended, so it reads as absent; otherwise `stored` as it is.
StoredCapping CurrentState(const structure::ImpCapping& impcapping, const StoredCapping& stored);

// The writes one recorded delivery makes, the last write per key only.
struct RecordingPlan {
  std::optional<KeyWrite> ads_count;
  std::optional<KeyWrite> slot;
  bool Empty() const { return !ads_count && !slot; }
};

// The recording rule: the writes that count one delivery at `now`, given
// what was stored.
RecordingPlan PlanRecording(std::int64_t now, const structure::ImpCapping& impcapping,
                            const StoredCapping& stored);

// Milliseconds since the Unix epoch.
std::int64_t NowMillis(const common::Clock& clock);

// The check run during screening: true when the source may be delivered
// now. State that cannot be read (time-out, broken connection, its capping
// server down) refuses the source for this request.
boost::asio::awaitable<bool> CheckAdsCapping(structure::AdSourceDetails adsource,
                                             redisclient::CappingShards shards = redisclient::CappingAccess(),
                                             const common::Clock& clock = common::DefaultClock());

// Admits and counts one delivery of `adsource` (its capping record) at
// delivery time. The allowance is checked and the delivery counted in one
// atomic step in Redis: the count is written only while both keys still hold
// what the check was decided on, and decided again on fresh state when
// another delivery of the source got in between. So concurrent deliveries
// never exceed the allowance. With kEnforce a source over its allowance, or
// whose state cannot be read or written, is refused (fail closed: a count
// whose write timed out may still have landed); with kCountOnly the delivery
// is always admitted.
boost::asio::awaitable<Admission> AdmitDelivery(
    structure::AdSourceDetails adsource, CapEnforcement enforcement,
    redisclient::CappingShards shards = redisclient::CappingAccess(),
    const common::Clock& clock = common::DefaultClock());

// Records one delivery of `adsource` under `impcapping` (count only, see
// AdmitDelivery). Failures are not reported.
boost::asio::awaitable<void> CookieCapping(structure::ImpCapping impcapping,
                                           structure::AdSourceDetails adsource,
                                           redisclient::CappingShards shards = redisclient::CappingAccess(),
                                           const common::Clock& clock = common::DefaultClock());

// CookieSetorGet's two switches.
enum class KeyAccess { kWrite, kRead };
enum class KeyExpiry { kExpire300Seconds, kNoExpiry };

// One key, `key` + the source's id. kWrite stores `value` and returns empty.
// kRead returns the stored value; when the key is absent it stores `value`
// (only if still absent) and returns `value` with kExpire300Seconds, empty
// with kNoExpiry.
boost::asio::awaitable<std::string> CookieSetorGet(
    std::string key, std::string value, structure::AdSourceDetails adsource, KeyAccess conveter,
    KeyExpiry expire, redisclient::CappingShards shards = redisclient::CappingAccess());

}  // namespace addelivery::capping
