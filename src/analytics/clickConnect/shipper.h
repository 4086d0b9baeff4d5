#pragma once

// Sends the local event log to ClickHouse: a thread of its own with its own
// connection, so that reading segments never holds up requests. Segments go
// oldest first, their rows grouped per table into blocks of up to
// `block_rows`; the open segment is sealed and sent once per `period` when
// nothing older waits, so a row reaches ClickHouse about a period after it
// was answered. After each confirmed insert the block is marked done in the
// segment's position file (synced), and a segment is deleted once every block
// is confirmed, or once the blocks a table refused have been written back
// into the log for a later retry (a table that answers errors must not hold
// up the others). A lost connection leaves the segment with its position
// for the next attempt.
//
// A block marked sent but not done when its segment is taken up again was
// in flight when the previous attempt ended (a crash, a kill, a stop):
// ClickHouse may hold it already. It is sent again, counted and printed as
// possibly repeated; at most one block per segment, the one in flight.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "analytics/clickConnect/spool.h"
#include "net/clickhouse_client.h"

namespace analytics::clickConnect {

struct ShipOptions {
  std::function<net::clickhouse::Options()> connection;
  // Pause between looks at the log; after a failed connect it doubles up
  // to reconnect_max.
  std::chrono::milliseconds period{1000};
  std::chrono::milliseconds reconnect_max{5000};
  // Pause after a table answered errors, before its rows are tried again.
  std::chrono::milliseconds table_retry{10000};
  std::size_t block_rows = 10000;
};

struct ShipStats {
  std::uint64_t rows = 0;           // rows ClickHouse confirmed
  std::uint64_t inserts = 0;        // confirmed inserts
  std::uint64_t repeated_rows = 0;  // rows sent again after an unrecorded answer
};

class Shipper {
 public:
  Shipper(std::shared_ptr<spool::Spool> spool, ShipOptions options);
  ~Shipper();
  Shipper(const Shipper&) = delete;
  Shipper& operator=(const Shipper&) = delete;

  ShipStats Stats() const;

  // From now on, looks at the log again as soon as a look ends instead of
  // after a period (a stop ships what it can before the process ends).
  void Hurry();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

}  // namespace analytics::clickConnect
