#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "addelivery/capping/capping.h"

namespace addelivery::capping {
namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kMidnight = 1'797'292'800'000;  // a day at 00:00 UTC
constexpr std::int64_t kTen = kMidnight + 10 * kHour;

std::int64_t At(int hour, int minute) { return kMidnight + hour * kHour + minute * kMinute; }

structure::ImpCapping Capping(std::string pacing, std::string interval, std::int64_t count,
                              std::int64_t start, std::int64_t end) {
  structure::ImpCapping c;
  c.Pacing = std::move(pacing);
  c.Cappings.Intervel = std::move(interval);
  c.Cappings.Count = count;
  c.Durations.StartHour = start;
  c.Durations.EndHour = end;
  return c;
}

// The walk exactly as the flight is described: one step per slot.
SlotCalc NaiveWalk(std::int64_t now, std::int64_t start, std::int64_t step, std::int64_t wrap) {
  std::int64_t t = start;
  std::int64_t i = 0;
  for (;;) {
    t += step;
    if (now < t) return SlotCalc{t, 0, 0, i};
    if (i == wrap) i = 0;
    ++i;
  }
}

TEST(CappingCal, TableRows) {
  struct Case {
    const char* pacing;
    const char* interval;
    std::int64_t count;
    std::int64_t start;
    std::int64_t end;
    std::int64_t now;
    SlotCalc want;
  };
  const std::int64_t end = kMidnight + 40 * kDay;
  const Case cases[] = {
      {"even", "day", 48, kTen, end, At(12, 30), {At(13, 0), 2, 24, 2}},
      // 23 a day: the remainder is carried, so the third hour (slot 2) may
      // bring the day to floor(3 * 23 / 24) = 2, one more than slot 1's 1.
      {"even", "day", 23, kTen, end, At(12, 30), {At(13, 0), 1, 24, 2}},
      {"even", "day", 23, kTen, end, kTen + kMinute, {At(11, 0), 0, 24, 0}},
      {"even", "day", 48, kTen, end, kTen + kMinute, {At(11, 0), 2, 24, 0}},
      // Even per month: the month's count over its 31 days, 120 = 3 * 31 + 27.
      {"even", "month", 120, kTen, end, kTen + 31 * kDay + 5, {kTen + 32 * kDay, 3, 31, 1}},
      {"even", "month", 120, kTen, end, kTen + kDay + 5, {kTen + 2 * kDay, 4, 31, 1}},
      {"asap", "day", 7, kTen, end, kTen + 2 * kDay + 1, {kTen + 3 * kDay, 7, 365, 2}},
      {"asap", "month", 9, kTen, end, kTen + 1, {kTen + 31 * kDay, 9, 12, 0}},
      {"even", "total", 30, kTen, end, At(12, 0), {end, 30, 0, 0}},
      {"asap", "total", 3, kTen, 0, At(12, 0), {0, 3, 0, 0}},
      {"fast", "day", 48, kTen, end, At(12, 0), {0, 0, 0, 0}},
      {"even", "week", 48, kTen, end, At(12, 0), {0, 0, 0, 0}},
      // A flight that has not started is in its first slot.
      {"even", "day", 48, kTen, end, At(8, 0), {At(11, 0), 2, 24, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pacing) + "/" + c.interval + " now=" + std::to_string(c.now));
    const SlotCalc got = CappingCal(c.now, Capping(c.pacing, c.interval, c.count, c.start, c.end));
    EXPECT_EQ(got.timetest, c.want.timetest);
    EXPECT_EQ(got.impcount, c.want.impcount);
    EXPECT_EQ(got.usercount, c.want.usercount);
    EXPECT_EQ(got.countreduce, c.want.countreduce);
  }
}

TEST(CappingCal, MatchesTheStepwiseWalkAcrossCycles) {
  struct Row {
    const char* pacing;
    const char* interval;
    std::int64_t step;
    std::int64_t wrap;
  };
  const Row rows[] = {
      {"even", "day", kHour, 23}, {"asap", "day", kDay, 23}, {"even", "month", kDay, 30}};
  for (const auto& row : rows) {
    const auto capping = Capping(row.pacing, row.interval, 48, kTen, 0);
    // Every slot boundary of several cycles, just before, on and after it.
    for (std::int64_t slot = 0; slot < 3 * (row.wrap + 1) + 2; ++slot) {
      for (const std::int64_t delta : {std::int64_t{0}, std::int64_t{1}, row.step - 1}) {
        const std::int64_t now = kTen + slot * row.step + delta;
        const SlotCalc want = NaiveWalk(now, kTen, row.step, row.wrap);
        const SlotCalc got = CappingCal(now, capping);
        ASSERT_EQ(got.timetest, want.timetest) << row.pacing << "/" << row.interval << " slot " << slot;
        ASSERT_EQ(got.countreduce, want.countreduce) << row.pacing << "/" << row.interval << " slot " << slot;
      }
    }
  }
}

TEST(CappingCal, OldAndExtremeFlightsEnd) {
  // A flight from 1970 is answered without walking half a million slots.
  const auto old = CappingCal(kTen, Capping("even", "day", 48, 0, 0));
  EXPECT_EQ(old.timetest, kTen + kHour);
  EXPECT_EQ(old.countreduce, (kTen / kHour - 1) % 23 + 1);
  // Values no catalogue writes still give a defined answer.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(CappingCal(kMax, Capping("even", "day", 48, kMin, 0)).timetest, kMax);
  EXPECT_EQ(CappingCal(kMin, Capping("asap", "month", 1, kMax - 5, 0)).timetest, kMax);
}

TEST(CappingText, SlotRecordAndCountForms) {
  const SlotRecord record{kTen, At(13, 0), 2, 22};
  EXPECT_EQ(FormatSlotRecord(record), "start=1797328800000-end=1797339600000-impcount=2-count=22");
  EXPECT_EQ(FormatExpiredSlotRecord(record), "start=1797328800000-end=1797339600000-impcount=2-count=Expire");
  EXPECT_EQ(FormatAdsCount(3), "adscount=3");

  struct SlotCase {
    const char* text;
    std::optional<SlotRecord> want;
  };
  const SlotCase slots[] = {
      {"start=1-end=2-impcount=3-count=4", SlotRecord{1, 2, 3, 4}},
      {"start=1-end=0-impcount=3-count=Expire", SlotRecord{1, 0, 3, 0}},
      {"start=x-end=2-impcount=3-count=", SlotRecord{0, 2, 3, 0}},
      {"start=1-end=2", std::nullopt},
      {"start=1-end=2-impcount=3-count=4-extra=5", std::nullopt},
      {"1-2-3-4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : slots) {
    SCOPED_TRACE(c.text);
    const auto got = ParseSlotRecord(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->start, c.want->start);
    EXPECT_EQ(got->end, c.want->end);
    EXPECT_EQ(got->impcount, c.want->impcount);
    EXPECT_EQ(got->count, c.want->count);
  }

  const std::map<std::string, std::int64_t> counts = {
      {"adscount=7", 7}, {"adscount=", 0}, {"adscount=x", 0}, {"12", 12}, {"a=b=3", 0}, {"adscount= 4", 0}};
  for (const auto& [text, want] : counts) EXPECT_EQ(ParseAdsCount(text), want) << text;
}

StoredCapping Stored(std::optional<std::string> count, std::optional<std::string> slot) {
  return StoredCapping{std::move(count), std::move(slot)};
}

TEST(CheckRule, ReadsTheStoredState) {
  const auto daily = Capping("even", "day", 48, kTen, kMidnight + 2 * kDay);
  const auto total = Capping("asap", "total", 3, kTen, 0);
  const auto hourly_open = Capping("asap", "day", 5, kTen, 0);
  const std::string slot13 = "start=1797328800000-end=1797339600000-impcount=2-count=22";
  struct Case {
    const char* name;
    structure::ImpCapping capping;
    std::int64_t now;
    StoredCapping stored;
    bool want;
  };
  const Case cases[] = {
      {"fresh source", daily, At(12, 30), Stored(std::nullopt, std::nullopt), true},
      {"allowance used", daily, At(12, 35), Stored("adscount=2", slot13), false},
      {"slot over, record still there", daily, At(13, 1), Stored("adscount=2", slot13), true},
      // The record lives until its slot ends: without it the count is a past slot's.
      {"slot over, record gone", daily, At(13, 5), Stored("adscount=2", std::nullopt), true},
      {"one left", daily, At(12, 35), Stored("adscount=1", slot13), true},
      {"last slots", daily, At(13, 1), Stored("adscount=2", "start=1-end=1797339600000-impcount=2-count=0"),
       false},
      {"not started", daily, At(9, 0), Stored(std::nullopt, std::nullopt), false},
      {"starts now", daily, kTen, Stored(std::nullopt, std::nullopt), false},
      {"ended", Capping("even", "day", 48, kTen - kDay, kTen), At(12, 0), Stored(std::nullopt, std::nullopt),
       false},
      {"unknown pacing", Capping("fast", "day", 48, kTen, 0), At(12, 0), Stored(std::nullopt, std::nullopt),
       false},
      {"open total, fresh", total, At(12, 0), Stored(std::nullopt, std::nullopt), true},
      {"open total, used", total, At(12, 0), Stored("adscount=3", std::nullopt), false},
      {"open total, two of three", total, At(12, 0), Stored("adscount=2", "start=1-end=0-impcount=3-count=0"),
       true},
      {"open total, expired form", total, At(12, 0),
       Stored("adscount=3", "start=1-end=0-impcount=3-count=Expire"), false},
      {"open daily, in slot", hourly_open, At(12, 0),
       Stored("adscount=4", "start=1-end=1797411600000-impcount=5-count=9"), true},
      {"open daily, slot used", hourly_open, At(12, 0),
       Stored("adscount=5", "start=1-end=1797411600000-impcount=5-count=9"), false},
      {"open daily, slot over", hourly_open, At(12, 0),
       Stored("adscount=5", "start=1-end=1797332400000-impcount=5-count=9"), true},
      {"open daily, no record", hourly_open, At(12, 0), Stored("adscount=5", std::nullopt), true},
      {"foreign slot text reads as absent", daily, At(12, 30), Stored("adscount=1", "garbage"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CappingAllows(c.now, c.capping, c.stored), c.want) << c.name;
  }
}

// An in-memory stand-in for the two keys, with their expiries.
class Store {
 public:
  StoredCapping Read(std::int64_t now) const { return {Get(count_, now), Get(slot_, now)}; }
  void Deliver(std::int64_t now, const structure::ImpCapping& capping) {
    const RecordingPlan plan = PlanRecording(now, capping, Read(now));
    if (plan.ads_count) Put(count_, *plan.ads_count, now);
    if (plan.slot) Put(slot_, *plan.slot, now);
  }
  bool Check(std::int64_t now, const structure::ImpCapping& capping) const {
    return CappingAllows(now, capping, Read(now));
  }
  std::optional<std::string> count(std::int64_t now) const { return Get(count_, now); }
  std::optional<std::string> slot(std::int64_t now) const { return Get(slot_, now); }
  void SetCount(std::string value) { count_ = Entry{std::move(value), 0}; }
  void SetSlot(std::string value) { slot_ = Entry{std::move(value), 0}; }

 private:
  struct Entry {
    std::string value;
    std::int64_t expires = 0;  // 0: never
  };
  static std::optional<std::string> Get(const std::optional<Entry>& e, std::int64_t now) {
    if (!e || (e->expires != 0 && e->expires <= now)) return std::nullopt;
    return e->value;
  }
  static void Put(std::optional<Entry>& e, const KeyWrite& w, std::int64_t now) {
    e = Entry{w.value, w.expire_seconds > 0 ? now + w.expire_seconds * 1000 : 0};
  }
  std::optional<Entry> count_;
  std::optional<Entry> slot_;
};

TEST(Recording, EvenDailySlotsCountAndRenew) {
  const auto capping = Capping("even", "day", 48, kTen, kMidnight + 2 * kDay);
  Store store;
  ASSERT_TRUE(store.Check(At(12, 30), capping));
  store.Deliver(At(12, 30), capping);
  store.Deliver(At(12, 31), capping);
  EXPECT_EQ(store.count(At(12, 31)), "adscount=2");
  EXPECT_EQ(store.slot(At(12, 31)), "start=1797328800000-end=1797339600000-impcount=2-count=22");
  EXPECT_FALSE(store.Check(At(12, 35), capping));
  EXPECT_FALSE(store.Check(At(12, 59), capping));  // the record outlives its 300 seconds

  Store late;
  late.Deliver(At(12, 30), capping);
  late.Deliver(At(12, 57), capping);
  EXPECT_TRUE(late.Check(At(13, 1), capping));
  late.Deliver(At(13, 1), capping);
  EXPECT_EQ(late.count(At(13, 1)), "adscount=1");
  EXPECT_EQ(late.slot(At(13, 1)), "start=1797328800000-end=1797343200000-impcount=2-count=21");
  EXPECT_TRUE(late.Check(At(13, 2), capping));
}

// Two per hour, used up at 12:31: the source delivers again in the next hour,
// however long after the slot's end the next request comes.
TEST(Recording, UsedUpSlotDeliversAgainInTheNextHour) {
  const auto capping = Capping("even", "day", 48, kTen, kMidnight + 2 * kDay);
  for (const std::int64_t next : {At(13, 0) + 1, At(13, 5), At(14, 30)}) {
    Store store;
    store.Deliver(At(12, 30), capping);
    store.Deliver(At(12, 31), capping);
    ASSERT_FALSE(store.Check(At(12, 45), capping));
    ASSERT_TRUE(store.Check(next, capping)) << next;
    store.Deliver(next, capping);
    EXPECT_EQ(store.count(next), "adscount=1");
    ASSERT_TRUE(store.Check(next + 60'000, capping));
    store.Deliver(next + 60'000, capping);
    EXPECT_EQ(store.count(next + 60'000), "adscount=2");
    EXPECT_FALSE(store.Check(next + 120'000, capping));  // the new hour's two are used
  }
}

TEST(Recording, SlotRecordKeptUntilItsSlotEnds) {
  EXPECT_EQ(SlotRecordExpiry(At(12, 30), At(13, 0)), 1800);
  EXPECT_EQ(SlotRecordExpiry(At(12, 58), At(13, 0)), 300);       // never below 300 seconds
  EXPECT_EQ(SlotRecordExpiry(At(12, 30), At(13, 0) + 1), 1801);  // rounded up
  EXPECT_EQ(SlotRecordExpiry(At(12, 30), 0), 300);
  EXPECT_EQ(SlotRecordExpiry(At(12, 30), std::numeric_limits<std::int64_t>::max()), 32 * 86'400);

  // An open-ended total cap keeps its count without any record.
  const auto total = Capping("asap", "total", 3, kTen, 0);
  EXPECT_FALSE(CappingAllows(At(12, 0), total, Stored("adscount=3", std::nullopt)));
}

TEST(Recording, CapOfOneDeliversOnce) {
  for (const auto& capping : {Capping("asap", "day", 1, kTen, kMidnight + 2 * kDay),
                              Capping("asap", "total", 1, kTen, 0), Capping("asap", "day", 1, kTen, 0)}) {
    Store store;
    ASSERT_TRUE(store.Check(At(12, 0), capping)) << capping.Cappings.Intervel;
    store.Deliver(At(12, 0), capping);
    EXPECT_EQ(store.count(At(12, 0)), "adscount=1");
    EXPECT_FALSE(store.Check(At(12, 1), capping)) << capping.Cappings.Intervel;
  }
}

TEST(Recording, OpenEndedTotalExpiresForGood) {
  const auto capping = Capping("asap", "total", 3, kTen, 0);
  Store store;
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(store.Check(At(12, n), capping)) << n;
    store.Deliver(At(12, n), capping);
    EXPECT_EQ(store.count(At(12, n)), "adscount=" + std::to_string(n));
  }
  EXPECT_FALSE(store.Check(At(12, 4), capping));
  store.Deliver(At(12, 4), capping);
  EXPECT_EQ(store.slot(At(12, 4)), "start=1797328800000-end=0-impcount=3-count=Expire");
  EXPECT_EQ(store.count(At(12, 4)), "adscount=3");
  EXPECT_FALSE(store.Check(At(23, 0), capping));  // the "Expire" form never expires
}

TEST(Recording, StopsOnForeignOrEmptyState) {
  const auto capping = Capping("even", "day", 48, kTen, kMidnight + 2 * kDay);
  const std::string fresh = "start=1797328800000-end=1797339600000-impcount=2-count=22";

  // A bare "1" count stops the recording.
  auto plan = PlanRecording(At(12, 30), capping, Stored("1", fresh));
  EXPECT_TRUE(plan.Empty());
  // Without its slot record it is a past slot's count: the slot starts afresh.
  plan = PlanRecording(At(12, 30), capping, Stored("1", std::nullopt));
  ASSERT_TRUE(plan.ads_count);
  EXPECT_EQ(plan.ads_count->value, "adscount=1");
  ASSERT_TRUE(plan.slot);
  EXPECT_EQ(plan.slot->value, fresh);
  EXPECT_EQ(plan.slot->expire_seconds, 1800);  // until 13:00

  // An empty slot record stops everything but the missing count.
  plan = PlanRecording(At(12, 30), capping, Stored(std::nullopt, ""));
  ASSERT_TRUE(plan.ads_count);
  EXPECT_EQ(plan.ads_count->value, "adscount=1");
  EXPECT_FALSE(plan.slot);

  // A slot text of another form is replaced by the slot of now, then counted.
  plan = PlanRecording(At(12, 30), capping, Stored("adscount=1", "junk"));
  ASSERT_TRUE(plan.slot);
  EXPECT_EQ(plan.slot->value, fresh);
  ASSERT_TRUE(plan.ads_count);
  EXPECT_EQ(plan.ads_count->value, "adscount=2");

  // A source that has not started (reached without the check) only gets its
  // keys created.
  const std::string first_slot = "start=1797328800000-end=1797332400000-impcount=2-count=24";
  plan = PlanRecording(At(9, 0), capping, Stored(std::nullopt, std::nullopt));
  ASSERT_TRUE(plan.slot);
  EXPECT_EQ(plan.slot->value, first_slot);
  ASSERT_TRUE(plan.ads_count);
  EXPECT_EQ(plan.ads_count->value, "adscount=1");
  plan = PlanRecording(At(9, 0), capping, Stored("adscount=1", first_slot));
  EXPECT_TRUE(plan.Empty());
}

// The two keys of one source as Redis keeps them, with their expiry, on a
// clock the test moves.
class SimulatedKeys {
 public:
  StoredCapping Read(std::int64_t now) {
    Expire(ads_, now);
    Expire(slot_, now);
    return {Value(ads_), Value(slot_)};
  }
  void Apply(const RecordingPlan& plan, std::int64_t now) {
    if (plan.ads_count) Write(ads_, *plan.ads_count, now);
    if (plan.slot) Write(slot_, *plan.slot, now);
  }

 private:
  struct Key {
    std::optional<std::string> value;
    std::int64_t expires = 0;  // 0: never
  };
  static void Expire(Key& key, std::int64_t now) {
    if (key.expires != 0 && now >= key.expires) key.value.reset();
  }
  static std::optional<std::string> Value(const Key& key) { return key.value; }
  static void Write(Key& key, const KeyWrite& write, std::int64_t now) {
    key.value = write.value;
    key.expires = write.expire_seconds == 0 ? 0 : now + write.expire_seconds * 1000;
  }
  Key ads_;
  Key slot_;
};

// Steady demand over one whole period: every `every` ms a visitor asks, and
// a delivery happens whenever the check allows it and is then recorded.
std::int64_t DeliveredOverPeriod(const structure::ImpCapping& capping, std::int64_t period, std::int64_t every) {
  SimulatedKeys keys;
  std::int64_t delivered = 0;
  const std::int64_t start = capping.Durations.StartHour;
  for (std::int64_t now = start + 1; now < start + period; now += every) {
    if (!CappingAllows(now, capping, keys.Read(now))) continue;
    ++delivered;
    keys.Apply(PlanRecording(now, capping, keys.Read(now)), now);
  }
  return delivered;
}

TEST(Pacing, EvenPacingDeliversThePeriodsCountOverThePeriod) {
  struct Case {
    const char* pacing;
    const char* interval;
    std::int64_t count;
    std::int64_t period;
    std::int64_t every;
  };
  constexpr std::int64_t kMonth = 31 * kDay;
  const Case cases[] = {
      {"even", "day", 23, kDay, 2 * kMinute},    {"even", "day", 50, kDay, 2 * kMinute},
      {"even", "day", 7, kDay, 2 * kMinute},     {"even", "day", 48, kDay, 2 * kMinute},
      {"even", "month", 24, kMonth, 30 * kMinute}, {"even", "month", 100, kMonth, 10 * kMinute},
      {"asap", "month", 24, kMonth, 30 * kMinute}, {"asap", "day", 23, kDay, 2 * kMinute},
  };
  for (const Case& c : cases) {
    for (const std::int64_t end : {std::int64_t{0}, kTen + 3 * c.period}) {
      const auto capping = Capping(c.pacing, c.interval, c.count, kTen, end);
      EXPECT_EQ(DeliveredOverPeriod(capping, c.period, c.every), c.count)
          << c.pacing << "/" << c.interval << " " << c.count << (end ? " bounded" : " open");
    }
  }
}

}  // namespace
}  // namespace addelivery::capping
