// The capping arithmetic and rules: plain functions over the capping record,
// the stored texts and "now". No I/O here.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "addelivery/capping/capping.h"
#include "common/number.h"

namespace addelivery::capping {
namespace {

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kMonth = 2'678'400'000;  // 31 days

// One row of the slot table. step 0: the whole flight is one slot.
struct SlotRule {
  std::int64_t step = 0;
  std::int64_t divisor = 1;  // slots per period: the period's Count is shared among them
  std::int64_t usercount = 0;
  std::int64_t wrap = 0;  // W: the index runs 0, 1..W, 1..W, ...
  bool whole_flight = false;
};

std::optional<SlotRule> RuleFor(std::string_view pacing, std::string_view interval) {
  if (pacing == "even") {
    // Even pacing spreads the interval's count over its hours (a day) or
    // its days (a 31-day month).
    if (interval == "day") return SlotRule{kHour, 24, 24, 23, false};
    if (interval == "month") return SlotRule{kDay, 31, 31, 30, false};
    if (interval == "total") return SlotRule{0, 1, 0, 0, true};
  } else if (pacing == "asap") {
    if (interval == "day") return SlotRule{kDay, 1, 365, 23, false};
    if (interval == "month") return SlotRule{kMonth, 1, 12, 11, false};
    if (interval == "total") return SlotRule{0, 1, 0, 0, true};
  }
  return std::nullopt;
}

// The walk "t = start; repeat t += step until now < t", done arithmetically:
// the slot number j = (now - start) / step, whose end is start + (j+1)*step.
// A flight that has not started yet is in its first slot.
// Returns the slot number since the flight start.
std::uint64_t WalkSlots(std::int64_t now, std::int64_t start, const SlotRule& rule, SlotCalc& out) {
  std::uint64_t slot = 0;
  if (now >= start) {
    // The difference fits an unsigned 64-bit value even for extreme inputs.
    const std::uint64_t elapsed = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(start);
    slot = elapsed / static_cast<std::uint64_t>(rule.step);
  }
  // start + (slot + 1) * step, saturating instead of wrapping around.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t offset = 0;
  std::int64_t end = kMax;
  if (slot < static_cast<std::uint64_t>(kMax) &&
      !__builtin_mul_overflow(static_cast<std::int64_t>(slot) + 1, rule.step, &offset) &&
      !__builtin_add_overflow(start, offset, &end)) {
    out.timetest = end;
  } else {
    out.timetest = kMax;
  }
  const auto wrap = static_cast<std::uint64_t>(rule.wrap);
  out.countreduce = slot == 0 ? 0 : static_cast<std::int64_t>((slot - 1) % wrap + 1);
  return slot;
}

// The allowance of slot `k` of a period of `n` slots sharing `count`: the
// remainder of count / n is carried forward, so that slot k may bring the
// period's deliveries up to floor((k + 1) * count / n) and the whole period
// delivers exactly `count` (23 a day: none in the first hour, then one an
// hour). Counts are small (a 32-bit catalogue value in practice); larger
// ones are split without overflow.
std::int64_t SlotAllowance(std::int64_t count, std::int64_t n, std::int64_t k) {
  if (count <= 0 || n <= 1) return count / std::max<std::int64_t>(n, 1);
  const std::int64_t whole = count / n;
  const std::int64_t rest = count % n;  // < n: the products below stay small
  return whole + ((k + 1) * rest / n - k * rest / n);
}

std::optional<std::int64_t> ReadInt(std::string_view text) {
  const auto parsed = common::ParseInt(text);
  if (!parsed.error.empty()) return std::nullopt;
  return parsed.value;
}

// The text after the first "=", read as an integer (0 when it is not one).
std::int64_t ValueAfterEquals(std::string_view piece) {
  const auto eq = piece.find('=');
  return ReadInt(piece.substr(eq + 1)).value_or(0);
}

}  // namespace

SlotCalc CappingCal(std::int64_t timenow, const structure::ImpCapping& impcapping) {
  SlotCalc out;
  const auto rule = RuleFor(impcapping.Pacing, impcapping.Cappings.Intervel);
  if (!rule) return out;
  out.usercount = rule->usercount;
  if (rule->whole_flight) {
    out.impcount = impcapping.Cappings.Count;
    out.timetest = impcapping.Durations.EndHour;
    return out;
  }
  const std::uint64_t slot = WalkSlots(timenow, impcapping.Durations.StartHour, *rule, out);
  const auto in_period = static_cast<std::int64_t>(slot % static_cast<std::uint64_t>(rule->divisor));
  out.impcount = SlotAllowance(impcapping.Cappings.Count, rule->divisor, in_period);
  return out;
}

std::string FormatSlotRecord(const SlotRecord& record) {
  return "start=" + std::to_string(record.start) + "-end=" + std::to_string(record.end) +
         "-impcount=" + std::to_string(record.impcount) + "-count=" + std::to_string(record.count);
}

std::string FormatExpiredSlotRecord(const SlotRecord& record) {
  return "start=" + std::to_string(record.start) + "-end=" + std::to_string(record.end) +
         "-impcount=" + std::to_string(record.impcount) + "-count=Expire";
}

std::optional<SlotRecord> ParseSlotRecord(std::string_view text) {
  std::int64_t values[4] = {};
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    const auto dash = text.find('-', pos);
    const bool last = i == 3;
    if (last != (dash == std::string_view::npos)) return std::nullopt;  // not four pieces
    const auto piece = text.substr(pos, last ? std::string_view::npos : dash - pos);
    if (piece.find('=') == std::string_view::npos) return std::nullopt;
    values[i] = ValueAfterEquals(piece);
    pos = dash + 1;
  }
  return SlotRecord{values[0], values[1], values[2], values[3]};
}

std::string FormatAdsCount(std::int64_t count) { return "adscount=" + std::to_string(count); }

std::int64_t ParseAdsCount(std::string_view text) {
  const auto eq = text.find('=');
  return ReadInt(eq == std::string_view::npos ? text : text.substr(eq + 1)).value_or(0);
}

std::int64_t SlotRecordExpiry(std::int64_t now, std::int64_t slot_end) {
  // The longest step is 31 days; a whole-flight slot needs no record to end
  // its count, so its record is not kept longer than that either.
  constexpr std::int64_t kLongest = 32 * 86'400;
  if (slot_end <= now) return kSlotRecordSeconds;
  const std::int64_t left = slot_end - now;  // now > 0: no overflow
  const std::int64_t seconds = left / 1000 + (left % 1000 != 0 ? 1 : 0);
  return std::clamp(seconds, kSlotRecordSeconds, kLongest);
}

StoredCapping CurrentState(const structure::ImpCapping& impcapping, const StoredCapping& stored) {
  const auto rule = RuleFor(impcapping.Pacing, impcapping.Cappings.Intervel);
  const bool stepped = rule && !rule->whole_flight;
  if (!stepped || stored.slot || !stored.ads_count) return stored;
  return StoredCapping{std::nullopt, std::nullopt};
}

bool CappingAllows(std::int64_t now, const structure::ImpCapping& impcapping,
                   const StoredCapping& stored_now) {
  const StoredCapping stored = CurrentState(impcapping, stored_now);
  const std::int64_t start = impcapping.Durations.StartHour;
  const std::int64_t end = impcapping.Durations.EndHour;
  if (start >= now) return false;
  if (end != 0 && end <= now) return false;

  // The stored count is the number of deliveries counted so far, so an
  // absent one is none (reading it as one would leave a cap of one unable
  // ever to deliver).
  const std::int64_t a = stored.ads_count ? ParseAdsCount(*stored.ads_count) : 0;
  const auto slot = stored.slot ? ParseSlotRecord(*stored.slot) : std::nullopt;

  if (end != 0) {
    if (!slot) return a < CappingCal(now, impcapping).impcount;
    return a < slot->impcount || (a == slot->impcount && slot->end < now && slot->count != 0);
  }
  if (!slot) {
    const SlotCalc calc = CappingCal(now, impcapping);
    const std::int64_t remaining = calc.usercount - calc.countreduce;
    if (calc.timetest == 0) return a < calc.impcount || (a == calc.impcount && remaining != 0);
    return (a < calc.impcount && calc.timetest > now) ||
           (a == calc.impcount && remaining != 0 && calc.timetest < now);
  }
  if (slot->end == 0) return a < slot->impcount || (a == slot->impcount && slot->count != 0);
  return (a < slot->impcount && slot->end > now) ||
         (a == slot->impcount && slot->end < now && slot->count != 0);
}

RecordingPlan PlanRecording(std::int64_t now, const structure::ImpCapping& impcapping,
                            const StoredCapping& stored_now) {
  const StoredCapping stored = CurrentState(impcapping, stored_now);
  const SlotCalc calc = CappingCal(now, impcapping);
  const std::int64_t remaining = calc.usercount - calc.countreduce;
  const SlotRecord fresh{impcapping.Durations.StartHour, calc.timetest, calc.impcount, remaining};

  RecordingPlan plan;
  std::int64_t a = 0;
  if (!stored.ads_count) {
    plan.ads_count = KeyWrite{FormatAdsCount(1), 0};
  } else {
    a = ParseAdsCount(*stored.ads_count);
  }

  if (stored.slot && stored.slot->empty()) return plan;
  std::optional<SlotRecord> current = stored.slot ? ParseSlotRecord(*stored.slot) : std::nullopt;
  if (!current) {
    // Absent, or not a slot record at all: start from the fresh one.
    plan.slot = KeyWrite{FormatSlotRecord(fresh), SlotRecordExpiry(now, fresh.end)};
    current = fresh;
  }
  if (stored.ads_count && *stored.ads_count == "1") return plan;

  const SlotRecord& s = *current;
  const auto renew = [&] {
    plan.slot = KeyWrite{FormatSlotRecord({s.start, calc.timetest, calc.impcount, remaining}),
                         SlotRecordExpiry(now, calc.timetest)};
    plan.ads_count = KeyWrite{FormatAdsCount(1), 0};
  };
  const auto count = [&] {
    plan.slot = KeyWrite{FormatSlotRecord({s.start, calc.timetest, s.impcount, remaining}),
                         SlotRecordExpiry(now, calc.timetest)};
    plan.ads_count = KeyWrite{FormatAdsCount(a + 1), 0};
  };

  if (s.start >= now) return plan;
  const std::int64_t flight_end = impcapping.Durations.EndHour;
  if (flight_end != 0) {
    if (s.count == 0) return plan;
    if (s.end < now) {
      if (now < flight_end) renew();
    } else if (s.end > now && a < s.impcount) {
      count();
    }
    return plan;
  }
  if (a == s.impcount) {
    if (s.count != 0) {
      renew();
    } else {
      plan.slot = KeyWrite{FormatExpiredSlotRecord(s), 0};
    }
  } else if (a < s.impcount) {
    count();
  }
  return plan;
}

std::int64_t NowMillis(const common::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch()).count();
}

}  // namespace addelivery::capping
