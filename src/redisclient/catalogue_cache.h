#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "net/redis_connection.h"
#include "net/redis_pool.h"
#include "redisclient/record_cache.h"

namespace redisclient {

// The catalogue records of the reading connections, kept coherent by Redis
// itself: every reading connection runs `CLIENT TRACKING ON REDIRECT <id>
// OPTIN` on each connect, where <id> is the connection subscribed to the
// invalidation channel, and a read that may be kept is sent right after
// `CLIENT CACHING yes` so that Redis reports the next change of its key.
//
// Whenever reports may have been missed (the subscriber or a reading
// connection lost or reconnected, the subscriber's id changed, a report not
// understood) every record is dropped, and reads bypass the records until
// tracking is on again on every reading connection for the current
// subscriber.
class CatalogueCache : public std::enable_shared_from_this<CatalogueCache> {
 public:
  static std::shared_ptr<CatalogueCache> Create(std::size_t byte_budget, std::size_t readers);
  // Closes the subscriber.
  ~CatalogueCache();

  CatalogueCache(const CatalogueCache&) = delete;
  CatalogueCache& operator=(const CatalogueCache&) = delete;

  // The hooks of the reading connection at `index` (below `readers`).
  net::RedisHooks ReaderHooks(std::size_t index);

  // Opens the subscriber. `pool` is the one whose connections carry
  // ReaderHooks; it is re-told the subscriber's id whenever that changes.
  void Start(boost::asio::any_io_executor executor, const net::RedisOptions& options,
             std::weak_ptr<net::RedisPool> pool);
  void Close();

  // A ticket for a read about to be sent, or nothing while reads bypass the
  // records (neither look them up nor keep them).
  std::optional<RecordCache::Ticket> Begin();

  RecordCache& Records() { return records_; }

  // Whether reads are served from the records now.
  bool Tracking();

  // The command that makes the next read of a connection tracked.
  static net::RedisCommand CachingYes() { return {"CLIENT", "CACHING", "yes"}; }

 private:
  CatalogueCache(std::size_t byte_budget, std::size_t readers);

  void ReaderEstablished(std::size_t index, std::uint64_t epoch,
                         const std::vector<net::RedisResult>& results);
  void ReaderLost(std::size_t index);
  void SubscriberEstablished(const std::vector<net::RedisResult>& results);
  void SubscriberLost();
  void OnMessage(const net::RedisReply& message);
  // Turns tracking on for the current subscriber on a reading connection
  // whose session is `session`.
  void Retrack(std::size_t index, std::uint64_t epoch, long long subscriber, std::uint64_t session);
  boost::asio::awaitable<void> RetrackTask(std::size_t index, std::uint64_t epoch, long long subscriber,
                                           std::uint64_t session);
  void UpdateTrackingLocked();

  RecordCache records_;

  std::mutex mutex_;
  // Counts subscriber sessions, up and down: tracking set up for one epoch
  // says nothing about the next.
  std::uint64_t epoch_ = 1;
  std::optional<long long> subscriber_id_;
  std::vector<std::uint64_t> tracked_epoch_;  // per reading connection; 0: not tracked
  std::vector<std::uint64_t> session_;        // per reading connection, counts its connects and losses
  bool tracking_ = false;
  boost::asio::any_io_executor executor_;
  std::weak_ptr<net::RedisPool> pool_;
  std::shared_ptr<net::RedisConnection> subscriber_;
};

}  // namespace redisclient
