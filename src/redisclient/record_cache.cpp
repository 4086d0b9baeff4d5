/*
 * Keeps records in a recency list with an index into it, and uses one rising sequence number to
 * settle races between reads and changes. Take hands out the current number, Invalidate and Flush
 * raise it, and StoreErased refuses a record whose ticket is older than the last change that
 * concerns it. One mutex covers all of this, and the Locked helpers expect it to be held.
 */
#include "redisclient/record_cache.h"

#include <algorithm>
#include <utility>

namespace redisclient {
namespace {

// What a cached record costs besides its own estimate: its key twice (list
// and index) and the bookkeeping nodes.
std::size_t EntryCost(std::string_view key, std::size_t bytes) { return bytes + 2 * key.size() + 128; }

}  // namespace

RecordCache::RecordCache(std::size_t byte_budget) : byte_budget_(byte_budget) {}

RecordCache::Ticket RecordCache::Take() {
  std::lock_guard lock(mutex_);
  return Ticket{sequence_};
}

std::shared_ptr<const void> RecordCache::FindErased(std::string_view key, std::type_index type) {
  std::lock_guard lock(mutex_);
  auto found = index_.find(key);
  if (found == index_.end() || found->second->type != type) {
    ++stats_.misses;
    return nullptr;
  }
  // Splicing moves the node without copying it, so the iterator and the key view in index_ stay
  // valid.
  lru_.splice(lru_.begin(), lru_, found->second);
  ++stats_.hits;
  return found->second->record;
}

bool RecordCache::StoreErased(Ticket ticket, std::string_view key, std::shared_ptr<const void> record,
                              std::type_index type, std::size_t bytes) {
  // A 20-byte key with a 500-byte record costs 500 + 40 + 128 = 668.
  const std::size_t cost = EntryCost(key, bytes);
  std::lock_guard lock(mutex_);
  std::string owned(key);
  if (ChangedSinceLocked(ticket, owned)) {
    ++stats_.refused;
    return false;
  }
  if (auto found = index_.find(key); found != index_.end()) EraseLocked(found->second);
  // Has to come before the loop below, which would otherwise empty the list and then step back
  // from its end. The older record of this key is already gone by now.
  if (cost > byte_budget_) return false;
  while (bytes_ + cost > byte_budget_) EraseLocked(std::prev(lru_.end()));
  lru_.push_front(Entry{std::move(owned), std::move(record), type, cost});
  // The view must point at the key inside the list node, which lives exactly as long as the index
  // entry.
  index_.emplace(lru_.front().key, lru_.begin());
  bytes_ += cost;
  return true;
}

void RecordCache::Invalidate(std::string_view key) {
  std::lock_guard lock(mutex_);
  ++stats_.invalidations;
  ++sequence_;
  if (auto found = index_.find(key); found != index_.end()) EraseLocked(found->second);
  std::string owned(key);
  last_invalidation_[owned] = sequence_;
  invalidations_.emplace_back(std::move(owned), sequence_);
  ForgetOldInvalidationsLocked();
}

void RecordCache::Flush() {
  std::lock_guard lock(mutex_);
  ++stats_.flushes;
  ++sequence_;
  floor_ = sequence_;
  lru_.clear();
  index_.clear();
  bytes_ = 0;
  invalidations_.clear();
  last_invalidation_.clear();
}

RecordCache::Stats RecordCache::Statistics() const {
  std::lock_guard lock(mutex_);
  Stats stats = stats_;
  stats.records = lru_.size();
  stats.bytes = bytes_;
  return stats;
}

void RecordCache::EraseLocked(Lru::iterator entry) {
  bytes_ -= entry->bytes;
  index_.erase(entry->key);
  lru_.erase(entry);
}

bool RecordCache::ChangedSinceLocked(Ticket ticket, const std::string& key) const {
  if (ticket.sequence < floor_) return true;
  auto found = last_invalidation_.find(key);
  // A ticket of 7 is refused once this key was invalidated at 8; a ticket taken afterwards is 8
  // and passes.
  return found != last_invalidation_.end() && found->second > ticket.sequence;
}

void RecordCache::ForgetOldInvalidationsLocked() {
  while (invalidations_.size() > kRememberedInvalidations) {
    auto& [key, sequence] = invalidations_.front();
    // Tickets from before this invalidation can no longer be checked key by key.
    floor_ = std::max(floor_, sequence);
    // A key invalidated again later has a higher number here and must keep it, or tickets between
    // the two would pass.
    if (auto found = last_invalidation_.find(key);
        found != last_invalidation_.end() && found->second == sequence) {
      last_invalidation_.erase(found);
    }
    invalidations_.pop_front();
  }
}

}  // namespace redisclient
