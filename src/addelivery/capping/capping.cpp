// Capping state in Redis: the check's read and the delivery's atomic
// check-and-count.

#include "addelivery/capping/capping.h"

#include <string>
#include <utility>
#include <vector>

#include "common/console.h"
#include "metrics/metrics.h"

namespace addelivery::capping {
namespace {

// Applies the writes only when both keys still hold what the decision was
// taken on (ARGV[1]/[3]: "1" present with value ARGV[2]/[4], "0" absent).
// ARGV[5]/[7]: "" (no write), "keep" (no expiry) or the expiry in seconds
// for the values ARGV[6]/[8]. Returns 1 when applied, 0 when another writer
// got in between.
constexpr const char* kCompareAndSetScript = R"lua(
local function same(key, present, expected)
  local current = redis.call('GET', key)
  if present == '1' then return current == expected end
  return current == false
end
if not same(KEYS[1], ARGV[1], ARGV[2]) or not same(KEYS[2], ARGV[3], ARGV[4]) then
  return 0
end
local function put(key, mode, value)
  if mode == 'keep' then
    redis.call('SET', key, value)
  elseif mode ~= '' then
    redis.call('SET', key, value, 'EX', mode)
  end
end
put(KEYS[1], ARGV[5], ARGV[6])
put(KEYS[2], ARGV[7], ARGV[8])
return 1
)lua";

// Each conflict means another delivery of the source was counted, so a
// handful of concurrent deliveries settle within as many attempts.
constexpr int kMaxAttempts = 64;

// Both keys of one source as read together. `stored` counts only while `error` is empty, because a
// failed read leaves nullopt just as an absent key does.
struct StoredRead {
  StoredCapping stored;
  std::string error;  // a failed read (time-out, broken connection); a missing key is none
};

// Sorts a reply three ways: a value is returned, a nil reply means an absent key and is no error,
// and anything else is recorded in `error`. When both reads fail, the first message is kept.
std::optional<std::string> Present(const net::RedisResult& result, std::string& error) {
  if (result.ok()) return result.reply.str;
  if (result.error != net::kRedisNil && error.empty()) error = result.error;
  return std::nullopt;
}

// One pipeline saves a round trip, but it is not a transaction: another writer may get in between
// the two GETs. CompareAndSet covers that by comparing both values again before it writes.
boost::asio::awaitable<StoredRead> ReadStored(redisclient::RedisClient& client, const std::string& count_key,
                                              const std::string& slot_key) {
  std::vector<net::RedisCommand> commands{{"GET", count_key}, {"GET", slot_key}};
  auto results = co_await client.Pipeline(std::move(commands));
  StoredRead read;
  read.stored.ads_count = Present(results.at(0), read.error);
  read.stored.slot = Present(results.at(1), read.error);
  co_return read;
}

// The text says "not delivered", so callers use it only where the failure really refuses the
// source; count-only admissions skip it.
void ReportUnavailable(const std::string& adsource_id, const std::string& error) {
  common::Warn("capping: state of ad source " + adsource_id + " unavailable (" + error + "): not delivered");
}

// The flag tells an absent key from one holding an empty text. A stored "adscount=4" adds "1" and
// "adscount=4"; an absent key adds "0" and "".
void AddExpected(net::RedisCommand& command, const std::optional<std::string>& value) {
  command.push_back(value ? "1" : "0");
  command.push_back(value.value_or(std::string()));
}

// Always adds two arguments, even for no write, so that the positions the script reads stay fixed.
// An expiry of 300 is sent as "300" and an expiry of 0 as "keep", where the plain SET also clears
// any expiry the key had.
void AddWrite(net::RedisCommand& command, const std::optional<KeyWrite>& write) {
  if (!write) {
    command.push_back("");
    command.push_back("");
    return;
  }
  command.push_back(write->expire_seconds > 0 ? std::to_string(write->expire_seconds) : "keep");
  command.push_back(write->value);
}

// kConflict means nothing was written and the caller may decide again. kFailed leaves open whether
// the write happened, so repeating it could count one delivery twice.
enum class Applied { kYes, kConflict, kFailed };

// Records the decision and hands it back unchanged, so a return statement can wrap it.
bool Counted(metrics::CappingStage stage, bool admitted) {
  metrics::Process().capping.Record(
      stage, admitted ? metrics::CappingDecision::kAdmitted : metrics::CappingDecision::kRefused);
  return admitted;
}

Admission Counted(Admission admission) {
  Counted(metrics::CappingStage::kDelivery, admission == Admission::kAdmitted);
  return admission;
}

// Writes `plan` if the keys still hold `stored`.
boost::asio::awaitable<Applied> CompareAndSet(redisclient::RedisClient& client, const std::string& count_key,
                                              const std::string& slot_key, const StoredCapping& stored,
                                              const RecordingPlan& plan, std::string& error) {
  // The "2" tells Redis that the next two arguments are KEYS and the rest ARGV. The four calls
  // below fill ARGV[1] to ARGV[8] in exactly the order the script reads, so they cannot be
  // swapped.
  net::RedisCommand command{"EVAL", kCompareAndSetScript, "2", count_key, slot_key};
  AddExpected(command, stored.ads_count);
  AddExpected(command, stored.slot);
  AddWrite(command, plan.ads_count);
  AddWrite(command, plan.slot);
  const net::RedisResult result = co_await client.Command(std::move(command));
  // A reply that arrives but is not an integer counts as a failure too, since it does not show
  // whether the script applied the writes.
  if (!result.ok() || result.reply.type != net::RedisReply::Type::kInteger) {
    error = result.ok() ? "unexpected reply" : result.error;
    co_return Applied::kFailed;
  }
  co_return result.reply.integer == 1 ? Applied::kYes : Applied::kConflict;
}

}  // namespace

// Only reads: it reserves nothing, so several requests can pass here on the last free delivery,
// and AdmitDelivery has to check again. The source is taken by value so that it lives in the
// coroutine frame across the suspension.
boost::asio::awaitable<bool> CheckAdsCapping(structure::AdSourceDetails adsource,
                                             redisclient::CappingShards shards, const common::Clock& clock) {
  const std::int64_t now = NowMillis(clock);
  // A flight outside its dates is decided without asking Redis.
  const auto& flight = adsource.Capping.Durations;
  // Both bounds are exclusive, and an EndHour of 0 means no end. With a start of 1000 and an end
  // of 2000, the times 1001 to 1999 go on to the Redis check.
  if (flight.StartHour >= now || (flight.EndHour != 0 && flight.EndHour <= now))
    co_return Counted(metrics::CappingStage::kScreening, false);
  redisclient::RedisClient& client = shards.For(adsource.Adsourceid);
  const StoredRead read = co_await ReadStored(client, std::string(kAdsCountPrefix) + adsource.Adsourceid,
                                              std::string(kSlotPrefix) + adsource.Adsourceid);
  if (!read.error.empty()) {
    ReportUnavailable(adsource.Adsourceid, read.error);
    co_return Counted(metrics::CappingStage::kScreening, false);
  }
  co_return Counted(metrics::CappingStage::kScreening, CappingAllows(now, adsource.Capping, read.stored));
}

namespace {

// The check-and-count of AdmitDelivery, uncounted in the metrics.
boost::asio::awaitable<Admission> Admit(const structure::AdSourceDetails& adsource,
                                        CapEnforcement enforcement, redisclient::CappingShards shards,
                                        const common::Clock& clock) {
  const bool enforce = enforcement == CapEnforcement::kEnforce;
  // One outcome for every failure below: an enforced cap refuses when its state is in doubt, while
  // count-only lets the delivery go ahead uncounted.
  const Admission on_failure = enforce ? Admission::kRefused : Admission::kAdmitted;
  // Taken once, so every attempt decides and records for the same instant, however many retries
  // follow.
  const std::int64_t now = NowMillis(clock);
  const structure::ImpCapping& impcapping = adsource.Capping;
  const std::string count_key = std::string(kAdsCountPrefix) + adsource.Adsourceid;
  const std::string slot_key = std::string(kSlotPrefix) + adsource.Adsourceid;
  // Chosen by source id, not by key, which puts both keys on one server; the script needs that to
  // compare and write them in one step.
  redisclient::RedisClient& client = shards.For(adsource.Adsourceid);
  // Each pass reads, decides and writes only if nothing changed. Say two deliveries both read
  // "adscount=4": once one has changed it, the other's comparison returns 0, and that one comes
  // round to decide on the new value.
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const StoredRead read = co_await ReadStored(client, count_key, slot_key);
    if (!read.error.empty()) {
      if (enforce) ReportUnavailable(adsource.Adsourceid, read.error);
      co_return on_failure;
    }
    // Count-only skips this test but still goes on to plan and record the delivery.
    if (enforce && !CappingAllows(now, impcapping, read.stored)) co_return Admission::kRefused;
    const RecordingPlan plan = PlanRecording(now, impcapping, read.stored);
    // With nothing to write there is no count to protect, so the delivery is admitted without a
    // second trip to Redis.
    if (plan.Empty()) co_return Admission::kAdmitted;
    std::string error;
    const Applied applied = co_await CompareAndSet(client, count_key, slot_key, read.stored, plan, error);
    if (applied == Applied::kYes) co_return Admission::kAdmitted;
    // A conflict matches neither this test nor the one above and falls through to the next
    // attempt.
    if (applied == Applied::kFailed) {
      // Whether the count landed is unknown: the delivery is not made.
      if (enforce) ReportUnavailable(adsource.Adsourceid, error);
      co_return on_failure;
    }
  }
  // Reached only when all 64 attempts ended in a conflict. Both modes log it, and the result is
  // then the same as for a failed read.
  common::Warn("capping: delivery of ad source " + adsource.Adsourceid +
               " not counted: too many concurrent updates");
  co_return on_failure;
}

}  // namespace

boost::asio::awaitable<Admission> AdmitDelivery(structure::AdSourceDetails adsource,
                                                CapEnforcement enforcement, redisclient::CappingShards shards,
                                                const common::Clock& clock) {
  // Admit takes the source by reference; that holds because this frame owns the copy and waits for
  // Admit to finish.
  const Admission admission = co_await Admit(adsource, enforcement, shards, clock);
  // Only enforced decisions count: the adapter's deliveries are never refused.
  if (enforcement == CapEnforcement::kEnforce) Counted(admission);
  co_return admission;
}

boost::asio::awaitable<void> CookieCapping(structure::ImpCapping impcapping,
                                           structure::AdSourceDetails adsource,
                                           redisclient::CappingShards shards, const common::Clock& clock) {
  // Admit takes its limits from adsource.Capping alone, so the given record has to replace the one
  // the source came with.
  adsource.Capping = std::move(impcapping);
  co_await AdmitDelivery(std::move(adsource), CapEnforcement::kCountOnly, shards, clock);
}

boost::asio::awaitable<std::string> CookieSetorGet(std::string key, std::string value,
                                                   structure::AdSourceDetails adsource, KeyAccess conveter,
                                                   KeyExpiry expire, redisclient::CappingShards shards) {
  const std::string full_key = key + adsource.Adsourceid;
  // Picked by the source id rather than the full key, as in AdmitDelivery, so keys of one source
  // share a server whatever their prefix.
  redisclient::RedisClient& client = shards.For(adsource.Adsourceid);
  const bool expiring = expire == KeyExpiry::kExpire300Seconds;
  if (conveter == KeyAccess::kWrite) {
    co_await client.SetKey(full_key, value, expiring ? 1 : 0);
    co_return std::string();
  }
  const auto read = co_await client.CappingGetKey(full_key);
  if (read.error.empty()) co_return read.value;
  // Absent: store the default unless a concurrent caller stored one first.
  net::RedisCommand command{"SET", full_key, value, "NX"};
  // Sending the expiry in the same SET means the key cannot be left without one if the connection
  // drops between two commands.
  if (expiring) {
    command.push_back("EX");
    command.push_back("300");
  }
  co_await client.Command(std::move(command));
  co_return expiring ? value : std::string();
}

}  // namespace addelivery::capping
