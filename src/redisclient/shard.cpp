/*
 * Maps an id to a shard in two steps: its bytes become a 64-bit hash, which then drives jumps
 * through the bucket numbers. Changing a constant would send existing keys to other shards.
 */
#include "redisclient/shard.h"

namespace redisclient {

std::uint64_t Fnv1a64(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const unsigned char byte : text) {
    hash ^= byte;
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::size_t JumpConsistentHash(std::uint64_t key, std::size_t buckets) {
  std::int64_t bucket = -1;
  std::int64_t next = 0;
  while (next < static_cast<std::int64_t>(buckets)) {
    bucket = next;
    key = key * 2862933555777941757ULL + 1;
    // The divisor is at most 2^31, so the ratio is at least 1 and `next` always passes `bucket`,
    // which ends the loop.
    next = static_cast<std::int64_t>(static_cast<double>(bucket + 1) *
                                     (static_cast<double>(1LL << 31) / static_cast<double>((key >> 33) + 1)));
  }
  return static_cast<std::size_t>(bucket);
}

std::size_t CappingShardOf(std::string_view adsource_id, std::size_t shards) {
  return JumpConsistentHash(Fnv1a64(adsource_id), shards);
}

}  // namespace redisclient
