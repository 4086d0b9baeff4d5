#pragma once

// Decoded catalogue records kept in memory, keyed by their Redis key.
// Records are immutable and shared by pointer. The cache is only as good as
// what tells it about changes: the owner invalidates keys as Redis reports
// them and flushes everything whenever those reports may have been missed.
//
// A read races with invalidations: the reply may carry the old value while
// the report of a change is already on its way. A read therefore takes a
// ticket before it is sent, and its record is stored only when no
// invalidation of its key (and no flush) came in since the ticket.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace redisclient {

class RecordCache {
 public:
  // The moment a read was sent, in the cache's sequence of invalidations.
  struct Ticket {
    std::uint64_t sequence = 0;
  };

  struct Stats {
    std::size_t records = 0;
    std::size_t bytes = 0;
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t refused = 0;  // stores refused because the key changed in flight
    std::uint64_t invalidations = 0;
    std::uint64_t flushes = 0;
  };

  // Records beyond `byte_budget` (their own estimate plus their keys) push
  // out the least recently used ones.
  explicit RecordCache(std::size_t byte_budget);

  Ticket Take();

  // The record stored under `key`, or null when none or of another type.
  template <typename T>
  std::shared_ptr<const T> Find(std::string_view key) {
    return std::static_pointer_cast<const T>(FindErased(key, typeid(T)));
  }

  // Stores `record` (about `bytes` in memory) under `key` unless the key was
  // invalidated since `ticket` or the record alone exceeds the budget.
  // Whether it was stored.
  template <typename T>
  bool Store(Ticket ticket, std::string_view key, std::shared_ptr<const T> record, std::size_t bytes) {
    return StoreErased(ticket, key, std::move(record), typeid(T), bytes);
  }

  // The same without the type in the signature, for callers that keep
  // records of several types side by side.
  std::shared_ptr<const void> FindErased(std::string_view key, std::type_index type);
  bool StoreErased(Ticket ticket, std::string_view key, std::shared_ptr<const void> record,
                   std::type_index type, std::size_t bytes);

  void Invalidate(std::string_view key);

  // Drops every record; reads in flight are not stored.
  void Flush();

  Stats Statistics() const;

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const void> record;
    std::type_index type;
    std::size_t bytes;
  };
  using Lru = std::list<Entry>;  // most recently used first

  void EraseLocked(Lru::iterator entry);
  bool ChangedSinceLocked(Ticket ticket, const std::string& key) const;
  void ForgetOldInvalidationsLocked();

  // Invalidations are remembered, by key, for as long as a read may still be
  // in flight; past this many the oldest are forgotten and every ticket
  // taken before them is refused instead.
  static constexpr std::size_t kRememberedInvalidations = 4096;

  const std::size_t byte_budget_;
  mutable std::mutex mutex_;
  Lru lru_;
  std::unordered_map<std::string_view, Lru::iterator> index_;  // views into lru_ keys
  std::size_t bytes_ = 0;
  std::uint64_t sequence_ = 0;                                      // counts invalidations and flushes
  std::uint64_t floor_ = 0;                                         // tickets below it are refused
  std::list<std::pair<std::string, std::uint64_t>> invalidations_;  // oldest first
  std::unordered_map<std::string, std::uint64_t> last_invalidation_;
  Stats stats_;
};

}  // namespace redisclient
