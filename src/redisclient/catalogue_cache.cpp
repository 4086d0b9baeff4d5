/*
 * Decides when catalogue records may be served from memory. The subscriber connection supplies its
 * client id, each reader directs its change reports to that id, and tracking_ turns on once every
 * reader has done so for the current epoch_. Connects and losses arrive through the hooks, move
 * the counters and flush, while change reports go straight to the records. Where both locks are
 * needed, mutex_ is taken before the records' own. A command sent to a live reader runs in a
 * spawned task that carries its epoch and session, so a late answer can be told from a current
 * one.
 */
#include "redisclient/catalogue_cache.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/console.h"
#include "common/spawn.h"
#include "redisclient/invalidation.h"

namespace redisclient {
namespace asio = boost::asio;

namespace {

net::RedisCommand TrackingOn(long long subscriber) {
  return {"CLIENT", "TRACKING", "ON", "REDIRECT", std::to_string(subscriber), "OPTIN"};
}

}  // namespace

std::shared_ptr<CatalogueCache> CatalogueCache::Create(std::size_t byte_budget, std::size_t readers) {
  return std::shared_ptr<CatalogueCache>(new CatalogueCache(byte_budget, readers));
}

CatalogueCache::CatalogueCache(std::size_t byte_budget, std::size_t readers)
    : records_(byte_budget), tracked_epoch_(readers, 0), session_(readers, 0) {}

CatalogueCache::~CatalogueCache() { Close(); }

net::RedisHooks CatalogueCache::ReaderHooks(std::size_t index) {
  std::weak_ptr<CatalogueCache> weak = weak_from_this();
  net::RedisHooks hooks;
  hooks.setup = [weak, index]() -> net::RedisSetup {
    auto self = weak.lock();
    if (!self) return {};
    std::lock_guard lock(self->mutex_);
    // Noted along with the commands, so that an answer arriving after the subscriber changed is
    // recognised as out of date. With no subscriber yet the command list stays empty, and
    // SubscriberEstablished turns tracking on later.
    const std::uint64_t epoch = self->epoch_;
    net::RedisSetup setup;
    if (self->subscriber_id_) setup.commands.push_back(TrackingOn(*self->subscriber_id_));
    setup.done = [weak, index, epoch](std::vector<net::RedisResult> results) {
      if (auto self = weak.lock()) self->ReaderEstablished(index, epoch, results);
    };
    return setup;
  };
  hooks.lost = [weak, index] {
    if (auto self = weak.lock()) self->ReaderLost(index);
  };
  return hooks;
}

void CatalogueCache::Start(asio::any_io_executor executor, const net::RedisOptions& options,
                           std::weak_ptr<net::RedisPool> pool) {
  std::weak_ptr<CatalogueCache> weak = weak_from_this();
  net::RedisHooks hooks;
  hooks.setup = [weak]() -> net::RedisSetup {
    net::RedisSetup setup;
    // The id is asked for first because a RESP2 connection accepts few commands once it is
    // subscribed.
    setup.commands = {{"CLIENT", "ID"}, {"SUBSCRIBE", kInvalidationChannel}};
    setup.done = [weak](std::vector<net::RedisResult> results) {
      if (auto self = weak.lock()) self->SubscriberEstablished(results);
    };
    return setup;
  };
  hooks.lost = [weak] {
    if (auto self = weak.lock()) self->SubscriberLost();
  };
  hooks.push = [weak](net::RedisReply message) {
    if (auto self = weak.lock()) self->OnMessage(message);
  };
  {
    // Set before the subscriber starts, since its first success calls Retrack, which needs both.
    std::lock_guard lock(mutex_);
    executor_ = executor;
    pool_ = std::move(pool);
  }
  subscriber_ = net::RedisConnection::Create(executor, options, std::move(hooks));
  subscriber_->Start();
}

void CatalogueCache::Close() {
  if (subscriber_) subscriber_->Close();
}

std::optional<RecordCache::Ticket> CatalogueCache::Begin() {
  // Checking and taking the ticket under one lock leaves no gap: a loss reported afterwards
  // flushes the records, which puts this ticket below their floor.
  std::lock_guard lock(mutex_);
  if (!tracking_) return std::nullopt;
  return records_.Take();
}

bool CatalogueCache::Tracking() {
  std::lock_guard lock(mutex_);
  return tracking_;
}

void CatalogueCache::UpdateTrackingLocked() {
  // With epoch_ at 4 and a subscriber present, readers at {4, 4} turn this on and {4, 0} keeps it
  // off.
  tracking_ = subscriber_id_.has_value() &&
              std::all_of(tracked_epoch_.begin(), tracked_epoch_.end(), [&](auto e) { return e == epoch_; });
}

void CatalogueCache::ReaderEstablished(std::size_t index, std::uint64_t epoch,
                                       const std::vector<net::RedisResult>& results) {
  std::unique_lock lock(mutex_);
  // Retires any Retrack still waiting on the previous connection.
  const std::uint64_t session = ++session_[index];
  // A fresh connection has read nothing yet, but drop everything all the
  // same: its loss was reported, and this keeps the rule simple.
  records_.Flush();
  const bool on = !results.empty() && results.front().ok();
  if (on && epoch == epoch_) {
    tracked_epoch_[index] = epoch;
    UpdateTrackingLocked();
    return;
  }
  // Zero matches no epoch, as epoch_ starts at 1 and only rises.
  tracked_epoch_[index] = 0;
  UpdateTrackingLocked();
  // Set up for a subscriber that has gone since, or before one was there.
  if (!subscriber_id_) return;
  // Copied while locked, because Retrack takes mutex_ itself and one thread cannot lock a
  // std::mutex twice.
  const long long subscriber = *subscriber_id_;
  const std::uint64_t current = epoch_;
  lock.unlock();
  Retrack(index, current, subscriber, session);
}

void CatalogueCache::ReaderLost(std::size_t index) {
  std::lock_guard lock(mutex_);
  ++session_[index];
  tracked_epoch_[index] = 0;
  UpdateTrackingLocked();
  records_.Flush();
}

void CatalogueCache::SubscriberEstablished(const std::vector<net::RedisResult>& results) {
  const bool subscribed = results.size() == 2 && results[0].ok() &&
                          results[0].reply.type == net::RedisReply::Type::kInteger && results[1].ok();
  std::vector<std::uint64_t> sessions;
  long long subscriber = 0;
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(mutex_);
    // Every reader's tracked epoch falls behind here, so reads bypass the records until each
    // reader is tracked anew. A loss and a reconnect take epoch 4 to 6.
    ++epoch_;
    records_.Flush();
    if (!subscribed) {
      subscriber_id_.reset();
      UpdateTrackingLocked();
    } else {
      subscriber = results[0].reply.integer;
      subscriber_id_ = subscriber;
      epoch = epoch_;
      // Copied together with the epoch: a reader that reconnects after this has a higher session,
      // so the answer to the Retrack started below is ignored for it.
      sessions = session_;
      UpdateTrackingLocked();
    }
  }
  if (!subscribed) {
    const std::string why = results.empty()      ? std::string("no answer")
                            : !results[0].ok()   ? results[0].error
                            : results.size() > 1 ? results[1].error
                                                 : std::string();
    common::Warn("catalogue cache: cannot subscribe to invalidations (" + why + "); reading from Redis");
    return;
  }
  for (std::size_t i = 0; i < sessions.size(); ++i) Retrack(i, epoch, subscriber, sessions[i]);
}

void CatalogueCache::SubscriberLost() {
  std::lock_guard lock(mutex_);
  ++epoch_;
  subscriber_id_.reset();
  UpdateTrackingLocked();
  records_.Flush();
}

void CatalogueCache::OnMessage(const net::RedisReply& message) {
  Invalidation changed = ReadInvalidation(message);
  switch (changed.kind) {
    case Invalidation::Kind::kNothing:
      return;
    case Invalidation::Kind::kKeys:
      // Needs no mutex_: the records lock themselves, and a read of this key already in flight is
      // refused by its ticket.
      for (const std::string& key : changed.keys) records_.Invalidate(key);
      return;
    case Invalidation::Kind::kEverything:
      records_.Flush();
      return;
  }
}

void CatalogueCache::Retrack(std::size_t index, std::uint64_t epoch, long long subscriber,
                             std::uint64_t session) {
  asio::any_io_executor executor;
  {
    std::lock_guard lock(mutex_);
    executor = executor_;
  }
  if (!executor) return;
  common::SpawnDetached(executor, RetrackTask(index, epoch, subscriber, session), "catalogue cache");
}

asio::awaitable<void> CatalogueCache::RetrackTask(std::size_t index, std::uint64_t epoch,
                                                  long long subscriber, std::uint64_t session) {
  auto self = shared_from_this();
  std::shared_ptr<net::RedisPool> pool;
  {
    std::lock_guard lock(mutex_);
    pool = pool_.lock();
  }
  if (!pool) co_return;
  std::vector<net::RedisCommand> commands;
  commands.push_back(TrackingOn(subscriber));
  std::vector<net::RedisResult> results = co_await pool->ExecuteOn(index, std::move(commands));
  const bool on = !results.empty() && results.front().ok();
  // Locked only after the wait, so no lock is held while the coroutine is suspended and the
  // comparison sees the present counters.
  std::lock_guard lock(mutex_);
  // A connect or loss since then is the newer word on this connection.
  if (on && epoch == epoch_ && session == session_[index]) {
    tracked_epoch_[index] = epoch;
    UpdateTrackingLocked();
  }
}

}  // namespace redisclient
