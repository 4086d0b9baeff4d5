#pragma once

// Sends spooled rows back to ClickHouse: a thread of its own with its own
// connection, so that reading segments never holds up requests. Segments go
// oldest first, their rows grouped per table into large blocks; a segment
// is deleted once every block is confirmed, or once the blocks that failed
// have been written back into the spool for a later retry (a table that
// answers errors must not hold up the others).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "analytics/clickConnect/spool.h"
#include "net/clickhouse_client.h"

namespace analytics::clickConnect {

struct ReplayOptions {
  std::function<net::clickhouse::Options()> connection;
  // Pause between looks at the spool; after a failed connect it doubles up
  // to reconnect_max.
  std::chrono::milliseconds period{1000};
  std::chrono::milliseconds reconnect_max{5000};
  // Pause after a table answered errors, before its rows are tried again.
  std::chrono::milliseconds table_retry{10000};
  std::size_t block_rows = 10000;
};

class Replayer {
 public:
  Replayer(std::shared_ptr<spool::Spool> spool, ReplayOptions options);
  ~Replayer();
  Replayer(const Replayer&) = delete;
  Replayer& operator=(const Replayer&) = delete;

  std::uint64_t ReplayedRows() const { return replayed_rows_.load(); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<std::uint64_t> replayed_rows_{0};
  std::thread thread_;
};

}  // namespace analytics::clickConnect
