#include "analytics/clickConnect/shipper.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "analytics/clickConnect/click_connect.h"
#include "common/console.h"
#include "metrics/metrics.h"

namespace analytics::clickConnect {
namespace {

namespace asio = boost::asio;
namespace ch = net::clickhouse;
using spool::Record;

enum class Outcome { kDone, kTableFailed, kConnectionLost };

constexpr int kShipperNice = 5;

bool SameShape(const Record& a, const Record& b) {
  if (a.table != b.table || a.columns.size() != b.columns.size()) return false;
  for (std::size_t i = 0; i < a.columns.size(); ++i) {
    if (a.columns[i].name != b.columns[i].name || a.columns[i].type != b.columns[i].type) return false;
  }
  return true;
}

// Rows of one table and column list, up to the block size. The same bytes
// always give the same blocks in the same order, so a block's index names it
// across attempts and runs.
std::vector<Record> Blocks(std::vector<Record> records, std::size_t block_rows) {
  std::vector<Record> blocks;
  for (auto& record : records) {
    for (auto& row : record.rows) {
      auto it = std::find_if(blocks.begin(), blocks.end(), [&](const Record& block) {
        return block.rows.size() < block_rows && SameShape(block, record);
      });
      if (it == blocks.end()) {
        blocks.push_back(Record{record.table, record.columns, {}});
        it = blocks.end() - 1;
      }
      it->rows.push_back(std::move(row));
    }
  }
  return blocks;
}

}  // namespace

struct Shipper::Impl {
  Impl(std::shared_ptr<spool::Spool> s, ShipOptions o)
      : spool(std::move(s)), options(std::move(o)), client(ioc.get_executor()) {}

  std::shared_ptr<spool::Spool> spool;
  const ShipOptions options;
  asio::io_context ioc;
  ch::Client client;
  mutable std::mutex mu;
  ShipStats stats;
  std::atomic<bool> hurry{false};
  asio::steady_timer* timer = nullptr;  // the loop's, while it runs

  asio::awaitable<ch::Status> Connect() {
    if (client.IsOpen() && !client.PeerClosed()) co_return ch::Status::Ok();
    client.Close();
    ch::Options connection = options.connection ? options.connection() : ch::Options();
    co_return co_await ClickhouseConnection(client, std::move(connection));
  }

  asio::awaitable<ch::Status> Send(std::uint64_t segment, std::uint32_t index, const Record& block) {
    // Without a recorded position a crash would resend the whole segment:
    // then do not send at all, and try again later.
    if (!spool->MarkSent(segment, index)) co_return ch::Status::Fail("shipping position not writable");
    const auto started = std::chrono::steady_clock::now();
    ch::Status status = co_await client.Insert(block.table, block.columns, block.rows);
    metrics::Process().clickhouse_insert_latency.Observe(metrics::Since(started));
    if (!status.ok()) co_return status;
    spool->MarkDone(segment, index, static_cast<std::uint32_t>(block.rows.size()));
    std::lock_guard lock(mu);
    ++stats.inserts;
    stats.rows += block.rows.size();
    co_return status;
  }

  void CountRepeat(const std::string& path, const Record& block) {
    {
      std::lock_guard lock(mu);
      stats.repeated_rows += block.rows.size();
    }
    common::Out("spool: " + path + ": " + std::to_string(block.rows.size()) + " rows of " + block.table +
                " were in flight when their insert was cut short and are sent again; they may repeat");
  }

  asio::awaitable<Outcome> ShipSegment(std::uint64_t segment) {
    const std::string path = spool->PathOf(segment);
    std::string error;
    std::string bytes = spool->Read(segment, error);
    if (!error.empty()) {
      common::Warn("spool: " + error);
      spool->Release(segment);
      co_return Outcome::kTableFailed;
    }
    spool::SegmentContents contents = spool::DecodeSegment(bytes);
    bytes.clear();
    const spool::ShipPosition position = spool->PositionOf(segment);
    // Damage is printed once, on the first attempt at the segment.
    if (position.sent.empty()) {
      for (const auto& problem : contents.problems) common::Out("spool: " + path + ": " + problem);
    }

    std::vector<Record> blocks = Blocks(std::move(contents.records), options.block_rows);
    std::vector<Record> kept;
    std::uint64_t sent = 0;
    for (std::uint32_t index = 0; index < blocks.size(); ++index) {
      Record& block = blocks[index];
      if (position.done.contains(index)) continue;
      if (position.sent.contains(index)) CountRepeat(path, block);
      const ch::Status status = co_await Send(segment, index, block);
      if (status.ok()) {
        sent += block.rows.size();
        continue;
      }
      if (!(co_await Connect()).ok()) {
        // ClickHouse went away: the segment waits, with what was confirmed.
        common::Warn("spool: shipping " + path + " stopped, ClickHouse is not answering: " + status.error);
        spool->Release(segment);
        co_return Outcome::kConnectionLost;
      }
      common::Warn("spool: insert into " + block.table + " failed, its rows are kept for a later retry: " +
                   status.error);
      kept.push_back(std::move(block));
    }
    const std::size_t kept_rows = spool::RowCount(kept);
    if (!spool->Finish(segment, kept)) {
      // The segment stays; its confirmed blocks are marked and not sent again.
      common::Warn("spool: " + path + " kept: its failed rows could not be written back");
    }
    if (kept_rows > 0) {
      common::Out("spool: shipped " + std::to_string(sent) + " rows of " + path + ", " +
                  std::to_string(kept_rows) + " rows kept for a later retry");
    }
    co_return kept.empty() ? Outcome::kDone : Outcome::kTableFailed;
  }

  asio::awaitable<void> Loop() {
    asio::steady_timer wait(ioc);
    timer = &wait;
    std::chrono::milliseconds pause{0};  // what a previous run left goes at once
    std::chrono::milliseconds backoff = options.period;
    for (;;) {
      wait.expires_after(hurry ? std::min(pause, std::chrono::milliseconds(10)) : pause);
      auto [ec] = co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec && !hurry) co_return;
      pause = options.period;
      if (!spool->HasRows()) continue;
      const ch::Status status = co_await Connect();
      if (!status.ok()) {
        pause = backoff;
        backoff = std::min(backoff * 2, std::max(options.reconnect_max, options.period));
        continue;
      }
      backoff = options.period;
      // The segment being written is sealed once a pass: sealing it again
      // after each one shipped would, under steady load, make a file (and
      // its position file) per pass and make every group sync of the
      // writer commit a new file's metadata.
      auto open_segment = spool::Spool::OpenSegment::kSeal;
      for (;;) {
        const std::optional<std::uint64_t> segment = spool->Claim(open_segment);
        if (!segment) break;
        open_segment = spool::Spool::OpenSegment::kKeep;
        const Outcome outcome = co_await ShipSegment(*segment);
        if (outcome == Outcome::kDone) continue;
        if (outcome == Outcome::kTableFailed) pause = options.table_retry;
        break;
      }
    }
  }
};

Shipper::Shipper(std::shared_ptr<spool::Spool> spool, ShipOptions options)
    : impl_(std::make_unique<Impl>(std::move(spool), std::move(options))) {
  asio::co_spawn(impl_->ioc, impl_->Loop(), asio::detached);
  thread_ = std::thread([impl = impl_.get()] {
    // Shipping is background work: under a burst the request threads go
    // first and the log takes up the difference, which it sends once the
    // burst is over. A niced thread still gets its share under sustained
    // load.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kShipperNice);
    impl->ioc.run();
  });
}

Shipper::~Shipper() {
  impl_->ioc.stop();
  thread_.join();
}

void Shipper::Hurry() {
  impl_->hurry = true;
  asio::post(impl_->ioc, [impl = impl_.get()] {
    if (impl->timer) impl->timer->cancel();
  });
}

ShipStats Shipper::Stats() const {
  std::lock_guard lock(impl_->mu);
  return impl_->stats;
}

}  // namespace analytics::clickConnect
