/*
 * Drains the spool into ClickHouse with one coroutine on a private io_context and thread. Loop
 * sleeps, makes sure the client is connected, then claims segments one after another;
 * ReplaySegment reads and decodes each, regroups its rows with Blocks, inserts block by block and
 * hands what failed to Finish. The Outcome it returns decides whether Loop goes on at once or
 * pauses. A segment's file stays in place until Finish, so a stop midway makes its confirmed
 * blocks go out again in the next run.
 */
#include "analytics/clickConnect/replay.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "analytics/clickConnect/click_connect.h"
#include "common/console.h"

namespace analytics::clickConnect {
namespace {

namespace asio = boost::asio;
namespace ch = net::clickhouse;
using spool::Record;

// Steers Loop: kDone claims the next segment at once, kTableFailed pauses for table_retry, and
// kConnectionLost waits one period before connecting again.
enum class Outcome { kDone, kTableFailed, kConnectionLost };

// Rows of one table and column list, up to the block size.
std::vector<Record> Blocks(std::vector<Record> records, std::size_t block_rows) {
  std::vector<Record> blocks;
  // Column order and types count too, because a block is inserted with a single column list.
  const auto same_shape = [](const Record& a, const Record& b) {
    if (a.table != b.table || a.columns.size() != b.columns.size()) return false;
    for (std::size_t i = 0; i < a.columns.size(); ++i) {
      if (a.columns[i].name != b.columns[i].name || a.columns[i].type != b.columns[i].type) return false;
    }
    return true;
  };
  for (auto& record : records) {
    for (auto& row : record.rows) {
      // The first block of this shape with room takes the row, so rows of one shape keep their
      // order. With block_rows 10000, a record of 25000 rows makes blocks of 10000, 10000 and
      // 5000, and the next record of that shape tops up the third.
      auto it = std::find_if(blocks.begin(), blocks.end(), [&](const Record& block) {
        return block.rows.size() < block_rows && same_shape(block, record);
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

struct Replayer::Impl {
  Impl(std::shared_ptr<spool::Spool> s, ReplayOptions o, std::atomic<std::uint64_t>& replayed)
      : spool(std::move(s)), options(std::move(o)), client(ioc.get_executor()), replayed_rows(replayed) {}

  std::shared_ptr<spool::Spool> spool;
  const ReplayOptions options;
  asio::io_context ioc;
  ch::Client client;
  std::atomic<std::uint64_t>& replayed_rows;

  // Keeps a connection that is still usable, so calling this after a failed insert reconnects only
  // when the connection was really lost.
  asio::awaitable<ch::Status> Connect() {
    if (client.IsOpen() && !client.PeerClosed()) co_return ch::Status::Ok();
    client.Close();
    ch::Options connection = options.connection ? options.connection() : ch::Options();
    co_return co_await ClickhouseConnection(client, std::move(connection));
  }

  asio::awaitable<Outcome> ReplaySegment(std::uint64_t segment) {
    const std::string path = spool->PathOf(segment);
    std::string error;
    std::string bytes = spool->Read(segment, error);
    if (!error.empty()) {
      common::Warn("spool: " + error);
      // Without the release no later Claim could take this segment again; kTableFailed delays that
      // attempt by table_retry.
      spool->Release(segment);
      co_return Outcome::kTableFailed;
    }
    spool::SegmentContents contents = spool::DecodeSegment(bytes);
    bytes.clear();
    for (const auto& problem : contents.problems) common::Out("spool: " + path + ": " + problem);

    std::vector<Record> blocks = Blocks(std::move(contents.records), options.block_rows);
    std::vector<Record> kept;
    std::uint64_t sent = 0;
    bool connected = true;
    for (auto& block : blocks) {
      if (!connected) {
        kept.push_back(std::move(block));
        continue;
      }
      const ch::Status status = co_await client.Insert(block.table, block.columns, block.rows);
      if (status.ok()) {
        sent += block.rows.size();
        continue;
      }
      common::Warn("spool: replay into " + block.table +
                   " failed, its rows are kept for a later retry: " + status.error);
      kept.push_back(std::move(block));
      // Separates a table error from a lost connection. While this succeeds, the following blocks
      // are still tried; once it fails, they move to kept unsent. The failed block itself is not
      // sent again in this pass.
      const ch::Status reconnect = co_await Connect();
      connected = reconnect.ok();
    }
    const std::size_t kept_rows = spool::RowCount(kept);
    if (!spool->Finish(segment, kept)) {
      // The segment stays whole: the blocks confirmed above will repeat.
      common::Warn("spool: " + path + " kept whole: its failed rows could not be written back");
    }
    replayed_rows += sent;
    std::string line = "spool: replayed " + std::to_string(sent) + " rows of " + path;
    if (kept_rows > 0) line += ", " + std::to_string(kept_rows) + " rows kept for a later retry";
    common::Out(line);
    if (!connected) co_return Outcome::kConnectionLost;
    co_return kept.empty() ? Outcome::kDone : Outcome::kTableFailed;
  }

  asio::awaitable<void> Loop() {
    asio::steady_timer timer(ioc);
    std::chrono::milliseconds pause{0};  // what a previous run left goes at once
    std::chrono::milliseconds backoff = options.period;
    for (;;) {
      timer.expires_after(pause);
      auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      pause = options.period;
      if (!spool->HasRows()) continue;
      const ch::Status status = co_await Connect();
      if (!status.ok()) {
        pause = backoff;
        // With a period of 1 s and reconnect_max of 5 s, failed connects pause for 1, 2, 4, 5, 5
        // s. The inner max keeps the pause from falling below a period longer than reconnect_max.
        backoff = std::min(backoff * 2, std::max(options.reconnect_max, options.period));
        continue;
      }
      backoff = options.period;
      for (;;) {
        const std::optional<std::uint64_t> segment = spool->Claim();
        if (!segment) break;
        const Outcome outcome = co_await ReplaySegment(*segment);
        if (outcome == Outcome::kDone) continue;
        if (outcome == Outcome::kTableFailed) pause = options.table_retry;
        break;
      }
    }
  }
};

Replayer::Replayer(std::shared_ptr<spool::Spool> spool, ReplayOptions options)
    : impl_(std::make_unique<Impl>(std::move(spool), std::move(options), replayed_rows_)) {
  // The coroutine must be spawned before the thread starts: run() returns at once when the context
  // has no work.
  asio::co_spawn(impl_->ioc, impl_->Loop(), asio::detached);
  thread_ = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

Replayer::~Replayer() {
  // The join must follow the stop and precede the destruction of impl_, which the thread is still
  // using.
  impl_->ioc.stop();
  thread_.join();
}

}  // namespace analytics::clickConnect
