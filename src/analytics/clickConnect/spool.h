#pragma once

// The local spool of rows that ClickHouse could not take: append-only
// segment files in one directory, named by a growing sequence number.
//
// Append encodes its rows at once and returns without touching the disk; a
// writer thread writes what accumulated once per period and ends each group
// with one fdatasync. The newest segment is the only one written; it is
// sealed when it reaches its size, and a replayer takes sealed segments
// oldest first (sealing the newest when nothing else is left). Past the
// size bound the oldest segment not being replayed is dropped, with a
// printed row count. A segment left by a previous run is replayed like any
// other; its damaged records are skipped and printed by the reader.
//
// Every failure to write is printed (rate-limited) and counted; none stops
// the process.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "analytics/clickConnect/spool_segment.h"

namespace analytics::clickConnect::spool {

struct SpoolOptions {
  std::string dir;
  std::chrono::milliseconds sync_period{50};
  std::uint64_t max_bytes = 1024ull * 1024 * 1024;
  // Size at which a segment is sealed; 0 chooses an eighth of max_bytes,
  // between 4 KiB and 8 MiB, so that the bound drops small steps.
  std::uint64_t segment_bytes = 0;
  // Encoded rows waiting for the writer; an Append past it fails.
  std::size_t pending_limit_bytes = 64 * 1024 * 1024;
  // Depth and age are printed this often while the spool holds rows.
  std::chrono::seconds report_period{60};
};

struct SpoolStats {
  std::uint64_t bytes = 0;     // segment files, header included
  std::uint64_t segments = 0;  // files, the one being written included
  std::chrono::seconds oldest_age{0};
  std::uint64_t rows_written = 0;  // rows made durable
  std::uint64_t rows_dropped = 0;  // rows of segments dropped by the size bound
  std::uint64_t rows_lost = 0;     // rows that could not be written
};

class Spool {
 public:
  explicit Spool(SpoolOptions options);
  // Writes and syncs what is pending, then stops the writer.
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Queues the rows for the next group write. False (after printing why)
  // when they cannot be taken: a row that does not match the columns, or
  // the writer too far behind.
  bool Append(std::string_view table, const std::vector<net::clickhouse::ColumnSpec>& columns,
              const std::vector<net::clickhouse::Row>& rows);

  // Writes and syncs everything appended before the call, and keeps the
  // size bound.
  void Flush();

  // Replay side. Claims the oldest sealed segment (sealing the one being
  // written when no other is left and it holds records); a claimed segment
  // is neither dropped nor claimed again until Finish or Release.
  std::optional<std::uint64_t> Claim();
  // The bytes of a claimed segment; empty with `error` set when unreadable.
  std::string Read(std::uint64_t segment, std::string& error) const;
  // Ends the replay of a claimed segment: `kept` (rows to retry later) is
  // written and synced into the newest segment, then the claimed one is
  // deleted. When `kept` cannot be written the segment stays for a later
  // claim and false is returned.
  bool Finish(std::uint64_t segment, const std::vector<Record>& kept);
  void Release(std::uint64_t segment);

  // True when some segment holds records or rows are pending.
  bool HasRows() const;
  SpoolStats Stats() const;
  const std::string& Dir() const { return options_.dir; }
  std::string PathOf(std::uint64_t segment) const;

 private:
  struct Segment {
    std::uint64_t bytes = 0;
    std::chrono::system_clock::time_point created;
    bool claimed = false;
    bool open = false;  // being written
  };

  void Run();
  // Writes `data` (holding `rows`) to the open segment and syncs it; the
  // caller holds file_mu_.
  bool WriteGroup(const std::string& data, std::uint64_t rows);
  bool OpenSegmentLocked();
  void SealLocked();
  void EnforceBound();
  void Report(std::chrono::steady_clock::time_point now);
  void ScanDir();

  const SpoolOptions options_;
  const std::uint64_t segment_limit_;

  // Serialises writes to the open segment (the writer thread and Finish).
  std::mutex file_mu_;
  int fd_ = -1;
  std::uint64_t open_segment_ = 0;  // valid while fd_ >= 0

  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable flushed_;
  std::string pending_;
  std::uint64_t pending_rows_ = 0;
  std::uint64_t appended_groups_ = 0;  // Append calls accepted so far
  std::uint64_t written_groups_ = 0;   // of them, written (or lost) so far
  bool stop_ = false;
  bool flush_asked_ = false;
  std::map<std::uint64_t, Segment> segments_;  // by sequence number, the open one included
  std::uint64_t next_segment_ = 1;
  SpoolStats stats_;
  std::chrono::steady_clock::time_point next_report_{};

  std::thread writer_;
};

}  // namespace analytics::clickConnect::spool
