#pragma once

// The local event log: every row goes here first, and a shipper sends it on
// to ClickHouse. Append-only segment files in one directory, named by a
// growing sequence number.
//
// Append encodes its rows at once and returns without touching the disk; a
// writer thread writes what accumulated as one group ending with one
// fdatasync, then tells each Append of the group that its rows are durable.
// Rows arriving while a group is written go into the next one, so under
// load one sync serves many rows. The newest segment is the only one
// written. Segment files are made ready ahead of use by a thread of their
// own: written full of zeros and synced, so that a group's write overwrites
// blocks the file already has, and its fdatasync flushes data without a
// metadata change; the records end at the first zero length. A segment is
// sealed when it reaches its size (or fills its ready space while the next
// file is ready), and the shipper takes
// sealed segments oldest first (sealing the newest when nothing else is
// left). At start the newest segment of a previous run is written on after
// its last record when it ends cleanly in zeros and no shipping began on
// it. Past the size bound the oldest segment not being shipped is
// dropped, with a printed row count. A segment left by a previous run is
// shipped like any other; its damaged records are skipped and printed by
// the reader.
//
// Beside a segment being shipped, a position file records which of its
// blocks were sent and which ClickHouse confirmed, each mark synced, so a
// segment taken up again (after a lost connection or a crash) sends only
// what was not confirmed.
//
// Every failure to write is printed (rate-limited) and counted; none stops
// the process.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "analytics/clickConnect/spool_segment.h"

namespace analytics::clickConnect::spool {

struct SpoolOptions {
  std::string dir;
  // How long the writer gathers rows after the first of a group arrived
  // before it writes and syncs them (0: at once).
  std::chrono::milliseconds sync_period{1};
  std::uint64_t max_bytes = 1024ull * 1024 * 1024;
  // Size at which a segment is sealed; 0 chooses an eighth of max_bytes,
  // between 4 KiB and 8 MiB, so that the bound drops small steps.
  std::uint64_t segment_bytes = 0;
  // Encoded rows waiting for the writer; an Append past it fails.
  std::size_t pending_limit_bytes = 64 * 1024 * 1024;
  // Depth and age are printed this often while the oldest segment is older
  // than that.
  std::chrono::seconds report_period{60};
};

struct SpoolStats {
  std::uint64_t bytes = 0;     // written to segment files (header included; not their zero tails)
  std::uint64_t segments = 0;  // files, the one being written included
  std::chrono::seconds oldest_age{0};
  std::uint64_t rows_written = 0;  // rows made durable
  std::uint64_t rows_dropped = 0;  // rows of segments dropped by the size bound
  std::uint64_t rows_lost = 0;     // rows that could not be written
  std::uint64_t rows_waiting = 0;  // rows appended or on disk and not yet confirmed shipped
  bool writable = true;            // the last group write succeeded
};

// Where the shipping of one segment stands: the blocks ClickHouse
// confirmed, and those sent whose answer was never recorded.
struct ShipPosition {
  std::set<std::uint32_t> done;
  std::set<std::uint32_t> sent;
};

class Spool {
 public:
  explicit Spool(SpoolOptions options);
  // Writes and syncs what is pending, then stops the writer.
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Told, on the writer thread, whether the rows of one Append reached the
  // disk.
  using Written = std::function<void(bool written)>;

  // Queues the rows for the next group write; `written` is called once that
  // group is synced (or failed). False (after printing why, and without a
  // call of `written`) when they cannot be taken: a row that does not match
  // the columns, or the writer too far behind.
  bool Append(std::string_view table, const std::vector<net::clickhouse::ColumnSpec>& columns,
              const std::vector<net::clickhouse::Row>& rows, Written written = {});

  // Writes and syncs everything appended before the call, and keeps the
  // size bound.
  void Flush();

  // Whether a claim may seal the segment being written.
  enum class OpenSegment { kSeal, kKeep };

  // Replay side. Claims the oldest sealed segment (with kSeal, sealing the
  // one being written when no other is left and it holds records); a
  // claimed segment is neither dropped nor claimed again until Finish or
  // Release.
  std::optional<std::uint64_t> Claim(OpenSegment open_segment = OpenSegment::kSeal);
  // The bytes of a claimed segment; empty with `error` set when unreadable.
  std::string Read(std::uint64_t segment, std::string& error) const;
  // Ends the replay of a claimed segment: `kept` (rows to retry later) is
  // written and synced into the newest segment, then the claimed one is
  // deleted. When `kept` cannot be written the segment stays for a later
  // claim and false is returned.
  bool Finish(std::uint64_t segment, const std::vector<Record>& kept);
  void Release(std::uint64_t segment);

  // The shipping position of a claimed segment (empty when none was kept).
  ShipPosition PositionOf(std::uint64_t segment) const;
  // Records, synced, that block `index` of a claimed segment is being sent,
  // or that ClickHouse confirmed it with its `rows`. False (printed) when
  // the mark cannot be written.
  bool MarkSent(std::uint64_t segment, std::uint32_t index);
  bool MarkDone(std::uint64_t segment, std::uint32_t index, std::uint32_t rows);

  // True when some segment holds records or rows are pending.
  bool HasRows() const;
  SpoolStats Stats() const;
  const std::string& Dir() const { return options_.dir; }
  std::string PathOf(std::uint64_t segment) const;

 private:
  struct Segment {
    std::uint64_t bytes = 0;    // written: where the next record goes
    std::uint64_t rows = 0;     // rows of its intact records
    std::uint64_t shipped = 0;  // of them, confirmed by ClickHouse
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
  // The thread that keeps one file ready for the next segment.
  void Prepare();
  bool WriteSpare(std::uint64_t size);
  // Renames the ready file to `path`; its size, or 0 when none is ready.
  std::uint64_t TakeSpare(const std::string& path);
  void ResumeNewest(std::uint64_t number, std::uint64_t file_bytes);
  void EnforceBound();
  void Report(std::chrono::steady_clock::time_point now);
  void ScanDir();
  std::string PositionPath(std::uint64_t segment) const;
  bool Mark(std::uint64_t segment, char kind, std::uint32_t index, std::uint32_t rows);

  const SpoolOptions options_;
  const std::uint64_t segment_limit_;

  // Serialises writes to the open segment (the writer thread and Finish).
  std::mutex file_mu_;
  int fd_ = -1;
  std::uint64_t open_segment_ = 0;  // valid while fd_ >= 0
  std::uint64_t open_ready_ = 0;    // bytes of the open file written before use

  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable flushed_;
  std::string pending_;
  std::uint64_t pending_rows_ = 0;
  std::chrono::steady_clock::time_point first_pending_{};  // when pending_ stopped being empty
  std::vector<Written> pending_written_;
  std::uint64_t appended_groups_ = 0;  // Append calls accepted so far
  std::uint64_t written_groups_ = 0;   // of them, written (or lost) so far
  bool stop_ = false;
  bool flush_asked_ = false;
  bool idle_ = false;  // the writer waits for an Append to wake it
  std::map<std::uint64_t, Segment> segments_;  // by sequence number, the open one included
  std::uint64_t next_segment_ = 1;
  SpoolStats stats_;
  std::chrono::steady_clock::time_point next_report_{};

  // The file made ready for the next segment (guarded by mu_).
  std::condition_variable spare_wake_;
  std::uint64_t spare_ready_ = 0;   // its size, 0 while none is ready
  std::uint64_t spare_wanted_ = 0;  // the size to make one of, 0 when none is asked
  bool preparing_ = false;
  std::uint64_t next_spare_bytes_ = 0;  // from the size the last sealed segment reached
  // A newest segment of a previous run to write on (set by ScanDir).
  std::optional<std::pair<std::uint64_t, std::uint64_t>> resume_;

  std::thread writer_;
  std::thread preparer_;
};

}  // namespace analytics::clickConnect::spool
