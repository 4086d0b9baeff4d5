#pragma once

// The analytics recorder: every event row of the process goes through it.
//
// With a local log (the spool), a row is appended to the log and its caller
// waits until the group holding it is synced to disk: a tracking handler
// answers once its row is durable locally. The shipper sends the log to
// ClickHouse in blocks per table, on a connection of its own, so ClickHouse
// being down or slow only makes the log longer.
//
// Rows the log cannot take (its disk failing, its writer too far behind),
// and every row when there is no log, go the direct way: admitted in FIFO
// order into a queue in front of one ClickHouse connection, and the caller
// awaits the insert that carried its row. While an insert is in flight rows
// keep queueing; the next insert takes every queued row of the front row's
// table as one block, in queue order (group commit). The queue is bounded in
// rows and in bytes (large bodies must not grow memory without limit): a row
// that finds it full fails at once. A failed direct insert hands its rows to
// the log when there is one, else prints one line and loses them. A broken
// connection is dropped and the next insert opens a new one; after a failed
// connect, inserts fail fast until a back-off delay (doubling up to a limit)
// has passed.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configuration/settings_fwd.h"
#include "net/clickhouse_client.h"
#include "net/clickhouse_wire.h"

namespace analytics::clickConnect {

namespace spool {
class Spool;
struct SpoolOptions;
}  // namespace spool

using net::clickhouse::Status;

// A table as the recorder writes it: its name and the columns of the insert,
// in order. Describe each table once for the whole process (a static):
// queued rows refer to it, and rows of the same description are grouped.
struct Table {
  std::string name;
  std::vector<net::clickhouse::ColumnSpec> columns;
};

// Rows of one table, as a batch hands them to the recorder.
struct TableRows {
  const Table* table = nullptr;
  std::vector<net::clickhouse::Row> rows;
};

struct RecorderOptions {
  // Rows waiting behind the insert in flight, and their bytes; a row past
  // either bound fails at once.
  std::size_t queue_limit = 10000;
  std::size_t queue_limit_bytes = 64 * 1024 * 1024;
  // Delay before the next connect after a failed one, doubling per failure.
  std::chrono::milliseconds reconnect_min{100};
  std::chrono::milliseconds reconnect_max{5000};
  // Where to connect; asked again for every new connection.
  std::function<net::clickhouse::Options()> connection;
  // The local log every row goes to first; none: rows go straight to
  // ClickHouse and a failed insert loses them.
  std::shared_ptr<spool::Spool> spool;
  // The shipper's pause between looks at the log: about the longest a row
  // waits before it is sent.
  std::chrono::milliseconds ship_period{1000};
  // Rows of one table in one shipped insert, at most.
  std::size_t ship_block_rows = 10000;
};

// The connection of the click_* settings.
net::clickhouse::Options ConnectionOptions(const configuration::Settings& settings);

// click_queue_limit, click_queue_limit_bytes and click_reconnect_max_ms, and
// the connection.
RecorderOptions RecorderOptionsFrom(const configuration::Settings& settings);

// The spool of the spool_* settings (spool_dir, or TOVIRA_HOME/spool).
spool::SpoolOptions SpoolOptionsFrom(const configuration::Settings& settings);

struct RecorderStats {
  std::uint64_t queued_rows = 0;    // rows admitted
  std::uint64_t waiting_rows = 0;   // of them, not yet confirmed by ClickHouse (queue and log)
  std::uint64_t inserts = 0;        // insert statements that the server completed
  std::uint64_t rows = 0;           // rows they carried
  std::uint64_t failed_rows = 0;    // rows lost to errors or a full queue
  std::uint64_t logged_rows = 0;    // rows made durable in the local log
  std::uint64_t shipped_rows = 0;   // of the rows above, those the shipper sent
  std::uint64_t repeated_rows = 0;  // rows shipped again after an insert whose answer was lost
};

class Recorder {
 public:
  Recorder(boost::asio::any_io_executor executor, RecorderOptions options);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Opens the connection (or checks the open one) and pings it, in turn with
  // the inserts. A failure is printed and returned.
  boost::asio::awaitable<Status> Open();

  // Queues `row` for `table` (which must outlive the call) and waits until
  // the insert that carried it has finished. A failure has already been
  // printed when it is returned.
  boost::asio::awaitable<Status> Insert(const Table& table, net::clickhouse::Row row);

  // Queues the rows of several tables at once (one log append per table)
  // and waits until every one of them is stored: the first failure, if any,
  // is returned. Cheaper than one Insert per row for the many rows of one
  // request.
  boost::asio::awaitable<Status> InsertBatch(std::vector<TableRows> batch);

  RecorderStats Stats() const;

  // Lets the metrics scrape read Stats() and the spool's counts.
  void ExportMetrics() const;

  // At the end of a stop, with the I/O threads gone: rows still waiting for
  // a direct insert, and those of the direct insert in flight, go to the
  // log, which is flushed.
  void SpoolQueued();

  // At the end of a stop, after SpoolQueued: lets the shipper send what the
  // log holds, until it is empty or `budget` has passed (or nothing moved
  // for a second: ClickHouse is away). What is left waits for the next start.
  void ShipBeforeStop(std::chrono::milliseconds budget);

  // Whether the local log's last write succeeded (true without a log).
  bool LogWritable() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Opens `client` with `options` (handshake with database, user and password)
// and pings it.
boost::asio::awaitable<Status> ClickhouseConnection(net::clickhouse::Client& client,
                                                    net::clickhouse::Options options);

// Start-up: installs the process-wide recorder on `executor` with `options`,
// opens its connection and pings it. A failure is printed and start-up goes
// on; inserts will try to connect again.
boost::asio::awaitable<void> Init(boost::asio::any_io_executor executor, RecorderOptions options);

// Inserts through the process-wide recorder (installed on the caller's
// executor with the installed settings when Init has not run).
boost::asio::awaitable<Status> Insert(const Table& table, net::clickhouse::Row row);
boost::asio::awaitable<Status> InsertBatch(std::vector<TableRows> batch);

// SpoolQueued of the process-wide recorder, if installed.
void SpoolQueued();

// ShipBeforeStop of the process-wide recorder, if installed.
void ShipBeforeStop(std::chrono::milliseconds budget);

// Whether the process-wide recorder's local log took its last write (true
// without a recorder or a log): a node whose log cannot write answers events
// it cannot keep.
bool LogWritable();

}  // namespace analytics::clickConnect
