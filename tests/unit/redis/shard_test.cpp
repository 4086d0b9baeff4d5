#include "redisclient/shard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using redisclient::CappingShardOf;
using redisclient::Fnv1a64;
using redisclient::JumpConsistentHash;

// Every node, whatever its build, must pick the same shard: these values
// are fixed for good (the integration test computes them independently).
TEST(CappingShard, KnownValuesNeverChange) {
  EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ULL);
  struct Case {
    std::uint64_t key;
    std::size_t buckets;
    std::size_t want;
  };
  for (const Case& c : std::vector<Case>{
           {0, 1, 0}, {0, 10, 0}, {1, 10, 6}, {0xdeadbeef, 100, 87}, {12345678901234567ULL, 1000, 368}}) {
    EXPECT_EQ(JumpConsistentHash(c.key, c.buckets), c.want) << c.key << " over " << c.buckets;
  }
  EXPECT_EQ(CappingShardOf("00000000-0000-0000-0000-000000000000", 2), 1U);
  EXPECT_EQ(CappingShardOf("a0000001-0b1c-4d2e-8f3a-4b5c6d7e8f90", 2), 0U);
  EXPECT_EQ(CappingShardOf("a0000001-0b1c-4d2e-8f3a-4b5c6d7e8f90", 10), 3U);
  // The id as the keys spell it: another spelling is another pair of keys.
  EXPECT_EQ(CappingShardOf("A0000001-0B1C-4D2E-8F3A-4B5C6D7E8F90", 10), 5U);
}

std::string IdOf(int i) {
  char id[37];
  std::snprintf(id, sizeof id, "%08x-1c2d-4e3f-8a4b-%012x", static_cast<unsigned>(i * 2654435761U),
                static_cast<unsigned>(i));
  return id;
}

TEST(CappingShard, SpreadsIdsEvenly) {
  constexpr int kIds = 20000;
  for (const std::size_t shards : {2U, 3U, 7U}) {
    std::vector<int> per_shard(shards, 0);
    for (int i = 0; i < kIds; ++i) {
      const std::size_t shard = CappingShardOf(IdOf(i), shards);
      ASSERT_LT(shard, shards);
      ++per_shard[shard];
    }
    const double expected = static_cast<double>(kIds) / static_cast<double>(shards);
    for (std::size_t s = 0; s < shards; ++s) {
      EXPECT_NEAR(per_shard[s], expected, expected * 0.05) << "shard " << s << " of " << shards;
    }
  }
}

// Adding a server moves only the sources that land on it: the others keep
// their counters.
TEST(CappingShard, AddingAShardMovesOnlyItsShare) {
  for (const std::size_t shards : {1U, 2U, 4U}) {
    int moved = 0;
    for (int i = 0; i < 10000; ++i) {
      const std::size_t before = CappingShardOf(IdOf(i), shards);
      const std::size_t after = CappingShardOf(IdOf(i), shards + 1);
      if (after != before) {
        EXPECT_EQ(after, shards) << IdOf(i);
        ++moved;
      }
    }
    EXPECT_NEAR(moved, 10000.0 / static_cast<double>(shards + 1), 10000.0 * 0.03) << shards;
  }
}

}  // namespace
