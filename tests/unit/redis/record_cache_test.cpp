#include "redisclient/record_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace redisclient {
namespace {

std::shared_ptr<const std::string> Text(std::string value) {
  return std::make_shared<const std::string>(std::move(value));
}

TEST(RecordCache, FindsWhatWasStoredByKeyAndType) {
  RecordCache cache(1 << 20);
  ASSERT_TRUE(cache.Store(cache.Take(), "Adsource:1", Text("one"), 3));
  ASSERT_NE(cache.Find<std::string>("Adsource:1"), nullptr);
  EXPECT_EQ(*cache.Find<std::string>("Adsource:1"), "one");
  EXPECT_EQ(cache.Find<std::string>("Adsource:2"), nullptr);
  // A key read as another kind of record is a miss, never a reinterpretation.
  EXPECT_EQ(cache.Find<int>("Adsource:1"), nullptr);

  cache.Invalidate("Adsource:1");
  EXPECT_EQ(cache.Find<std::string>("Adsource:1"), nullptr);
  EXPECT_EQ(cache.Statistics().records, 0u);
}

// A reply in flight while its key changes carries the old value.
TEST(RecordCache, ReadInvalidatedInFlightIsNotStored) {
  RecordCache cache(1 << 20);
  const auto before = cache.Take();
  cache.Invalidate("Adunit:7");
  EXPECT_FALSE(cache.Store(before, "Adunit:7", Text("old"), 3));
  EXPECT_EQ(cache.Find<std::string>("Adunit:7"), nullptr);
  // Another key's change does not spoil this read.
  EXPECT_TRUE(cache.Store(before, "Adunit:8", Text("eight"), 5));
  // A read sent after the change is fine.
  EXPECT_TRUE(cache.Store(cache.Take(), "Adunit:7", Text("new"), 3));
  EXPECT_EQ(*cache.Find<std::string>("Adunit:7"), "new");
  EXPECT_EQ(cache.Statistics().refused, 1u);

  const auto in_flight = cache.Take();
  cache.Flush();
  EXPECT_EQ(cache.Find<std::string>("Adunit:8"), nullptr);
  EXPECT_FALSE(cache.Store(in_flight, "Adunit:9", Text("nine"), 4));
  EXPECT_TRUE(cache.Store(cache.Take(), "Adunit:9", Text("nine"), 4));
}

TEST(RecordCache, ForgottenInvalidationsRefuseOlderTickets) {
  RecordCache cache(1 << 20);
  const auto before = cache.Take();
  for (int i = 0; i < 10000; ++i) cache.Invalidate("Capping:" + std::to_string(i));
  EXPECT_FALSE(cache.Store(before, "Tag:1", Text("tag"), 3));
  EXPECT_TRUE(cache.Store(cache.Take(), "Tag:1", Text("tag"), 3));
}

TEST(RecordCache, StaysWithinItsBudgetDroppingTheLeastRecentlyUsed) {
  constexpr std::size_t kBudget = 10000;
  RecordCache cache(kBudget);
  for (int i = 0; i < 10; ++i) cache.Store(cache.Take(), "k" + std::to_string(i), Text("v"), 1000);
  EXPECT_LE(cache.Statistics().bytes, kBudget);
  EXPECT_EQ(cache.Find<std::string>("k0"), nullptr);  // the oldest went first
  ASSERT_NE(cache.Find<std::string>("k9"), nullptr);

  // Using a record keeps it: the next store pushes out the one after it.
  const std::string oldest_kept = "k" + std::to_string(10 - cache.Statistics().records);
  ASSERT_NE(cache.Find<std::string>(oldest_kept), nullptr);
  cache.Store(cache.Take(), "k10", Text("v"), 1000);
  EXPECT_NE(cache.Find<std::string>(oldest_kept), nullptr);
  EXPECT_LE(cache.Statistics().bytes, kBudget);

  // A record larger than the whole budget is served but never kept, and
  // pushes nothing out.
  const auto records = cache.Statistics().records;
  EXPECT_FALSE(cache.Store(cache.Take(), "huge", Text("h"), 10 * kBudget));
  EXPECT_EQ(cache.Find<std::string>("huge"), nullptr);
  EXPECT_EQ(cache.Statistics().records, records);

  // Replacing a record counts it once.
  const auto bytes = cache.Statistics().bytes;
  cache.Store(cache.Take(), "k10", Text("w"), 1000);
  EXPECT_EQ(cache.Statistics().bytes, bytes);
  EXPECT_EQ(*cache.Find<std::string>("k10"), "w");
}

}  // namespace
}  // namespace redisclient
