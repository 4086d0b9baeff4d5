#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Which of several capping servers holds an ad source's state. Every node
// must agree, so this depends on nothing but the id's text and the number
// of servers: no std::hash, no per-process seed.
namespace redisclient {

// 64-bit FNV-1a of the bytes of `text`.
std::uint64_t Fnv1a64(std::string_view text);

// Jump consistent hash (Lamping and Veach): a bucket in [0, buckets) for
// `key`. Going from N to N+1 buckets moves only the keys that land in the
// new bucket, about 1/(N+1) of them. `buckets` must be at least 1.
std::size_t JumpConsistentHash(std::uint64_t key, std::size_t buckets);

// The shard, in [0, shards), of the ad source whose keys end in
// `adsource_id` (the id exactly as the keys spell it, so both keys of one
// source always land together). `shards` must be at least 1.
std::size_t CappingShardOf(std::string_view adsource_id, std::size_t shards);

}  // namespace redisclient
