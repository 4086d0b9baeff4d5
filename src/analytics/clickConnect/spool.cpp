#include "analytics/clickConnect/spool.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "common/console.h"

namespace analytics::clickConnect::spool {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".seg";
constexpr std::string_view kPositionSuffix = ".pos";
constexpr std::size_t kDigits = 20;
// One mark of a position file: kind ('S' sent, 'D' done), block index and
// rows, little-endian u32 each.
constexpr std::size_t kMarkBytes = 9;
// The writer looks at the size bound and the report this often when idle.
constexpr auto kIdleWake = std::chrono::milliseconds(1000);
// The file made ready for the next segment; no segment's name.
constexpr std::string_view kSpareName = "next-segment.spare";
// Files are made ready in steps of this many bytes, at least one.
constexpr std::uint64_t kReadyStep = 64 * 1024;
// Making files ready is background work, like shipping.
constexpr int kPreparerNice = 5;

// By default, a max_bytes of 1 GiB gives 128 MiB, cut to 8 MiB; 1 MiB gives 128 KiB; 16 KiB gives
// 2 KiB, raised to 4 KiB.
std::uint64_t SegmentLimit(const SpoolOptions& options) {
  if (options.segment_bytes > 0) return options.segment_bytes;
  return std::clamp<std::uint64_t>(options.max_bytes / 8, 4096, 8ull * 1024 * 1024);
}

// Accepts just the names PathOf makes, so other files in the directory are left alone:
// "00000000000000000042.seg" gives 42, while "42.seg" gives nothing.
std::optional<std::uint64_t> SegmentNumber(const std::string& name) {
  if (name.size() != kDigits + kSuffix.size() || !name.ends_with(kSuffix)) return std::nullopt;
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < kDigits; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(name[i] - '0');
  }
  return number;
}

// Reads the errno of the last failed call, so call it before anything else that may change errno.
std::string Errno() { return std::strerror(errno); }

// write may take only part of the data, so the loop goes on with the rest and repeats a call that
// a signal interrupted. On false, some leading bytes may already be in the file.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes `data` at `offset`; `done` tells how much of it went.
bool WriteAllAt(int fd, std::string_view data, std::uint64_t offset, std::uint64_t& done) {
  done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The size to make the next segment's file: twice what the last one held
// (a segment lives about a shipper's pass under steady load), so that it
// rarely outgrows its ready space, within the segment size.
std::uint64_t ReadyBytes(std::uint64_t last_segment_bytes, std::uint64_t segment_limit) {
  const std::uint64_t limit = (std::max(segment_limit, kSegmentHeader.size() + 1) + 4095) / 4096 * 4096;
  const std::uint64_t wanted = (2 * last_segment_bytes + kReadyStep - 1) / kReadyStep * kReadyStep;
  return std::clamp(wanted, std::min(kReadyStep, limit), limit);
}

// A new file's name reaches the disk only when its directory is synced.
void SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string RowsText(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

// The marks of a position file; a torn last mark is ignored.
ShipPosition ParsePosition(std::string_view bytes, std::uint64_t* done_rows) {
  ShipPosition position;
  for (std::size_t at = 0; at + kMarkBytes <= bytes.size(); at += kMarkBytes) {
    const std::uint32_t index = LoadUInt32(bytes, at + 1);
    if (bytes[at] == 'S') {
      position.sent.insert(index);
    } else if (bytes[at] == 'D' && position.done.insert(index).second && done_rows) {
      *done_rows += LoadUInt32(bytes, at + 5);
    }
  }
  return position;
}

}  // namespace

Spool::Spool(SpoolOptions options) : options_(std::move(options)), segment_limit_(SegmentLimit(options_)) {
  std::error_code ec;
  fs::create_directories(options_.dir, ec);
  if (ec) common::Warn("spool: cannot create " + options_.dir + ": " + ec.message());
  // A file a previous run was making ready may be cut short: made again.
  fs::remove(fs::path(options_.dir) / kSpareName, ec);
  ScanDir();
  if (resume_) ResumeNewest(resume_->first, resume_->second);
  next_spare_bytes_ = ReadyBytes(segment_limit_, segment_limit_);
  spare_wanted_ = next_spare_bytes_;
  writer_ = std::thread([this] { Run(); });
  preparer_ = std::thread([this] { Prepare(); });
}

Spool::~Spool() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  spare_wake_.notify_all();
  writer_.join();
  preparer_.join();
  std::lock_guard file_lock(file_mu_);
  if (fd_ >= 0) ::close(fd_);
}

std::string Spool::PathOf(std::uint64_t segment) const {
  char name[kDigits + 1];
  std::snprintf(name, sizeof name, "%020llu", static_cast<unsigned long long>(segment));
  return (fs::path(options_.dir) / (std::string(name) + std::string(kSuffix))).string();
}

std::string Spool::PositionPath(std::uint64_t segment) const { return PathOf(segment) + std::string(kPositionSuffix); }

void Spool::ScanDir() {
  std::error_code ec;
  fs::directory_iterator it(options_.dir, ec);
  if (ec) return;
  std::lock_guard lock(mu_);
  std::vector<fs::path> positions;
  std::optional<std::uint64_t> newest;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(kPositionSuffix)) positions.push_back(entry.path());
    const auto number = SegmentNumber(name);
    if (!number || !entry.is_regular_file(ec)) continue;
    Segment segment;
    const std::uint64_t file_bytes = entry.file_size(ec);
    const std::string bytes = ReadFile(entry.path().string());
    const SegmentContents contents = DecodeSegment(bytes);
    const bool read = !ec && bytes.size() == file_bytes;
    if (!ec && (file_bytes <= kSegmentHeader.size() ||
                (read && contents.end <= kSegmentHeader.size() && contents.problems.empty()))) {
      // Created (or made ready) by a run that ended before its first
      // record: nothing to ship.
      fs::remove(entry.path(), ec);
      continue;
    }
    // What a previous run left waits like the rows of this one; of a file
    // it could not read, the shipper prints why.
    segment.bytes = read ? contents.end : file_bytes;
    segment.rows = RowCount(contents.records);
    const bool ends_in_zeros = read && contents.problems.empty() && contents.end < bytes.size();
    if (!newest || *number > *newest) {
      newest = number;
      resume_.reset();
      if (ends_in_zeros && !fs::exists(PositionPath(*number), ec)) resume_.emplace(*number, file_bytes);
    }
    ParsePosition(ReadFile(PositionPath(*number)), &segment.shipped);
    segment.shipped = std::min(segment.shipped, segment.rows);
    struct stat info {};
    segment.created = ::stat(entry.path().c_str(), &info) == 0
                          ? std::chrono::system_clock::from_time_t(info.st_mtime)
                          : std::chrono::system_clock::now();
    segments_[*number] = segment;
    next_segment_ = std::max(next_segment_, *number + 1);
  }
  // A position whose segment is gone (deleted right after its last block)
  // means nothing any more.
  for (const auto& path : positions) {
    const std::string name = path.filename().string();
    const auto number = SegmentNumber(name.substr(0, name.size() - kPositionSuffix.size()));
    if (!number || !segments_.contains(*number)) fs::remove(path, ec);
  }
}

bool Spool::Append(std::string_view table, const std::vector<net::clickhouse::ColumnSpec>& columns,
                   const std::vector<net::clickhouse::Row>& rows, Written written) {
  std::string data;
  if (const auto status = EncodeRecord(table, columns, rows, data); !status.ok()) {
    common::Warn(status.error);
    std::lock_guard lock(mu_);
    stats_.rows_lost += rows.size();
    return false;
  }
  {
    std::lock_guard lock(mu_);
    if (pending_.size() + data.size() <= options_.pending_limit_bytes) {
      const bool wake = pending_.empty();
      if (wake) first_pending_ = std::chrono::steady_clock::now();
      pending_ += data;
      pending_rows_ += rows.size();
      if (written) pending_written_.push_back(std::move(written));
      ++appended_groups_;
      if (wake && idle_) wake_.notify_all();
      return true;
    }
    stats_.rows_lost += rows.size();
  }
  common::Warn("spool: the writer is behind (" + std::to_string(options_.pending_limit_bytes) +
               " bytes waiting); rows for " + std::string(table) + " lost");
  return false;
}

void Spool::Flush() {
  std::unique_lock lock(mu_);
  // Waits for a count instead of an empty pending_, because the writer may have swapped the data
  // out without having written it yet. With 12 groups appended and 9 written, it returns once
  // written_groups_ reaches 12; later appends do not prolong the wait.
  const std::uint64_t target = appended_groups_;
  flush_asked_ = true;
  wake_.notify_all();
  flushed_.wait(lock, [&] { return written_groups_ >= target; });
}

void Spool::Run() {
  for (;;) {
    std::string data;
    std::uint64_t rows = 0;
    std::uint64_t groups = 0;
    std::vector<Written> written;
    bool stopping = false;
    {
      std::unique_lock lock(mu_);
      const auto asked = [&] { return stop_ || flush_asked_; };
      // Rows arriving within the period after the group's first share its
      // sync; those that came while the last group was written have waited
      // part of it already. With none waiting the writer still waits one
      // period, unwoken, for rows: under steady load it writes at that
      // pace, and an Append wakes it only once it went idle.
      if (options_.sync_period.count() > 0 && !asked()) {
        const auto from = pending_.empty() ? std::chrono::steady_clock::now() : first_pending_;
        wake_.wait_until(lock, from + options_.sync_period, asked);
      }
      if (pending_.empty() && !asked()) {
        idle_ = true;
        wake_.wait_for(lock, kIdleWake, [&] { return asked() || !pending_.empty(); });
        idle_ = false;
        if (!pending_.empty() && !asked() && options_.sync_period.count() > 0) {
          wake_.wait_until(lock, first_pending_ + options_.sync_period, asked);
        }
      }
      flush_asked_ = false;
      data.swap(pending_);
      rows = pending_rows_;
      pending_rows_ = 0;
      written.swap(pending_written_);
      groups = appended_groups_;
      stopping = stop_;
    }
    bool ok = true;
    if (!data.empty()) {
      std::lock_guard file_lock(file_mu_);
      ok = WriteGroup(data, rows);
    }
    for (auto& tell : written) tell(ok);
    EnforceBound();
    {
      std::lock_guard lock(mu_);
      written_groups_ = groups;
    }
    flushed_.notify_all();
    Report(std::chrono::steady_clock::now());
    if (stopping) return;
  }
}

void Spool::ResumeNewest(std::uint64_t number, std::uint64_t file_bytes) {
  const std::string path = PathOf(number);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;  // shipped as it is; new rows go to a new segment
  fd_ = fd;
  open_segment_ = number;
  open_ready_ = file_bytes;
  segments_[number].open = true;
}

void Spool::Prepare() {
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kPreparerNice);
  for (;;) {
    std::uint64_t size = 0;
    {
      std::unique_lock lock(mu_);
      spare_wake_.wait(lock, [&] { return stop_ || spare_wanted_ > 0; });
      if (stop_) return;
      size = std::exchange(spare_wanted_, 0);
      preparing_ = true;
    }
    const bool ok = WriteSpare(size);
    std::lock_guard lock(mu_);
    preparing_ = false;
    if (ok) spare_ready_ = size;
  }
}

bool Spool::WriteSpare(std::uint64_t size) {
  static const std::string kZeros(256 * 1024, '\0');
  const std::string path = (fs::path(options_.dir) / kSpareName).string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && WriteAll(fd, kSegmentHeader);
  for (std::uint64_t at = kSegmentHeader.size(); ok && at < size; at += kZeros.size()) {
    ok = WriteAll(fd, std::string_view(kZeros).substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                                kZeros.size(), size - at))));
  }
  ok = ok && ::fdatasync(fd) == 0;
  const std::string error = ok ? "" : Errno();
  if (fd >= 0) ::close(fd);
  if (!ok) {
    common::Warn("spool: cannot make " + path + " ready: " + error + "; the next segment grows as it is written");
    ::unlink(path.c_str());
  }
  return ok;
}

std::uint64_t Spool::TakeSpare(const std::string& path) {
  std::uint64_t size = 0;
  {
    std::lock_guard lock(mu_);
    size = std::exchange(spare_ready_, 0);
  }
  if (size > 0) {
    const std::string spare = (fs::path(options_.dir) / kSpareName).string();
    if (::rename(spare.c_str(), path.c_str()) != 0) {
      common::Warn("spool: cannot rename " + spare + " to " + path + ": " + Errno());
      size = 0;
    }
  }
  {
    std::lock_guard lock(mu_);
    if (!preparing_ && spare_ready_ == 0) spare_wanted_ = next_spare_bytes_;
  }
  spare_wake_.notify_all();
  return size;
}

bool Spool::OpenSegmentLocked() {
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mu_);
    number = next_segment_++;
  }
  std::error_code ec;
  fs::create_directories(options_.dir, ec);
  const std::string path = PathOf(number);
  const std::uint64_t ready = TakeSpare(path);
  const int fd = ready > 0 ? ::open(path.c_str(), O_WRONLY | O_CLOEXEC)
                           : ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    common::Warn("spool: cannot " + std::string(ready > 0 ? "open " : "create ") + path + ": " + Errno() +
                 "; rows lost");
    return false;
  }
  SyncDir(options_.dir);
  fd_ = fd;
  open_segment_ = number;
  open_ready_ = ready;
  std::lock_guard lock(mu_);
  Segment segment;
  // A file made ready holds its header already.
  if (ready > 0) segment.bytes = kSegmentHeader.size();
  segment.created = std::chrono::system_clock::now();
  segment.open = true;
  segments_[number] = segment;
  return true;
}

void Spool::SealLocked() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  std::lock_guard lock(mu_);
  if (auto it = segments_.find(open_segment_); it != segments_.end()) {
    it->second.open = false;
    next_spare_bytes_ = ReadyBytes(it->second.bytes, segment_limit_);
  }
}

bool Spool::WriteGroup(const std::string& data, std::uint64_t rows) {
  std::uint64_t written = 0;
  if (fd_ >= 0) {
    bool spare_ready = false;
    {
      std::lock_guard lock(mu_);
      written = segments_[open_segment_].bytes;
      spare_ready = spare_ready_ > 0;
    }
    // Past its ready space a file grows at each write; the next one is
    // taken instead when it is ready.
    if (written + data.size() > open_ready_ && spare_ready && written > kSegmentHeader.size()) SealLocked();
  }
  if (fd_ < 0 && !OpenSegmentLocked()) {
    std::lock_guard lock(mu_);
    stats_.rows_lost += rows;
    stats_.writable = false;
    return false;
  }
  {
    std::lock_guard lock(mu_);
    written = segments_[open_segment_].bytes;
  }
  std::string_view bytes = data;
  std::string with_header;
  if (written == 0) {
    with_header = std::string(kSegmentHeader) + data;
    bytes = with_header;
  }
  std::uint64_t done = 0;
  const bool ok = WriteAllAt(fd_, bytes, written, done) && ::fdatasync(fd_) == 0;
  if (!ok) {
    const std::string error = Errno();
    // What reached the file stays readable up to the tear; the next group
    // starts a fresh segment.
    {
      std::lock_guard lock(mu_);
      segments_[open_segment_].bytes = written + done;
      stats_.rows_lost += rows;
      stats_.writable = false;
    }
    common::Warn("spool: cannot write " + options_.dir + ": " + error + "; rows lost");
    SealLocked();
    return false;
  }
  bool full = false;
  {
    std::lock_guard lock(mu_);
    auto& segment = segments_[open_segment_];
    segment.bytes = written + bytes.size();
    segment.rows += rows;
    full = segment.bytes >= segment_limit_;
    stats_.rows_written += rows;
    stats_.writable = true;
  }
  if (full) SealLocked();
  return true;
}

void Spool::EnforceBound() {
  for (;;) {
    std::uint64_t victim = 0;
    std::uint64_t total = 0;
    std::uint64_t rows = 0;
    {
      std::lock_guard lock(mu_);
      for (const auto& [number, segment] : segments_) total += segment.bytes;
      if (total <= options_.max_bytes) return;
      auto it = std::find_if(segments_.begin(), segments_.end(),
                             [](const auto& entry) { return !entry.second.claimed && !entry.second.open; });
      if (it == segments_.end()) return;
      it->second.claimed = true;  // keeps the shipper away until it is gone
      victim = it->first;
      rows = it->second.rows - std::min(it->second.rows, it->second.shipped);
    }
    const std::string path = PathOf(victim);
    ::unlink(path.c_str());
    ::unlink(PositionPath(victim).c_str());
    {
      std::lock_guard lock(mu_);
      segments_.erase(victim);
      stats_.rows_dropped += rows;
    }
    common::Out("spool: " + std::to_string(total) + " bytes pass spool_max_bytes " +
                std::to_string(options_.max_bytes) + ": dropped the oldest segment " + path + " with " +
                RowsText(rows));
  }
}

void Spool::Report(std::chrono::steady_clock::time_point now) {
  if (now < next_report_) return;
  next_report_ = now + options_.report_period;
  const SpoolStats stats = Stats();
  // The log always holds the last second of rows; only a backlog is news.
  if (stats.bytes == 0 || stats.oldest_age < options_.report_period) return;
  common::Out("spool: " + std::to_string(stats.bytes) + " bytes in " + std::to_string(stats.segments) +
              " segments, the oldest " + std::to_string(stats.oldest_age.count()) + " s old, in " +
              options_.dir);
}

std::optional<std::uint64_t> Spool::Claim(OpenSegment open_segment) {
  std::lock_guard file_lock(file_mu_);
  std::unique_lock lock(mu_);
  for (auto& [number, segment] : segments_) {
    if (!segment.claimed && !segment.open) {
      segment.claimed = true;
      return number;
    }
  }
  auto open = segments_.find(open_segment_);
  if (open_segment == OpenSegment::kKeep || fd_ < 0 || open == segments_.end() || open->second.claimed ||
      open->second.bytes <= kSegmentHeader.size()) {
    return std::nullopt;
  }
  open->second.claimed = true;
  lock.unlock();
  SealLocked();
  return open_segment_;
}

std::string Spool::Read(std::uint64_t segment, std::string& error) const {
  const std::string path = PathOf(segment);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + Errno();
    return {};
  }
  // One read into a buffer of the file's size (segments are sealed: the
  // size does not change under the reader).
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0) bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) bytes.resize(bytes.size() + 65536);
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = "cannot read " + path + ": " + Errno();
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(have);
  return bytes;
}

bool Spool::Finish(std::uint64_t segment, const std::vector<Record>& kept) {
  if (!kept.empty()) {
    std::string data;
    for (const auto& record : kept) {
      if (!EncodeRecord(record.table, record.columns, record.rows, data).ok()) continue;
    }
    std::lock_guard file_lock(file_mu_);
    if (!WriteGroup(data, RowCount(kept))) {
      Release(segment);
      return false;
    }
  }
  const std::string path = PathOf(segment);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    common::Warn("spool: cannot delete " + path + " after shipping it: " + Errno());
  }
  // The position goes after its segment: a crash in between leaves a
  // position without a segment, which the next start removes.
  ::unlink(PositionPath(segment).c_str());
  std::lock_guard lock(mu_);
  segments_.erase(segment);
  return true;
}

ShipPosition Spool::PositionOf(std::uint64_t segment) const {
  return ParsePosition(ReadFile(PositionPath(segment)), nullptr);
}

bool Spool::MarkSent(std::uint64_t segment, std::uint32_t index) { return Mark(segment, 'S', index, 0); }

bool Spool::MarkDone(std::uint64_t segment, std::uint32_t index, std::uint32_t rows) {
  const bool ok = Mark(segment, 'D', index, rows);
  std::lock_guard lock(mu_);
  if (auto it = segments_.find(segment); it != segments_.end()) {
    it->second.shipped = std::min(it->second.rows, it->second.shipped + rows);
  }
  return ok;
}

bool Spool::Mark(std::uint64_t segment, char kind, std::uint32_t index, std::uint32_t rows) {
  std::string mark(1, kind);
  net::clickhouse::WriteUInt32(mark, index);
  net::clickhouse::WriteUInt32(mark, rows);
  const std::string path = PositionPath(segment);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  if (ok) {
    // A mark torn by a crash is ignored when read: the file stays whole marks
    // only if a failed write is not followed by more.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size >= 0 && size % static_cast<off_t>(kMarkBytes) != 0) {
      ok = ::ftruncate(fd, size - size % static_cast<off_t>(kMarkBytes)) == 0;
    }
    ok = ok && WriteAll(fd, mark) && ::fdatasync(fd) == 0;
  }
  const std::string error = ok ? "" : Errno();
  if (fd >= 0) ::close(fd);
  if (!ok) common::Warn("spool: cannot record the shipping position in " + path + ": " + error);
  return ok;
}

void Spool::Release(std::uint64_t segment) {
  std::lock_guard lock(mu_);
  if (auto it = segments_.find(segment); it != segments_.end()) it->second.claimed = false;
}

bool Spool::HasRows() const {
  std::lock_guard lock(mu_);
  if (!pending_.empty()) return true;
  // Counts open and claimed segments too, so true does not promise that Claim will return one; a
  // segment with only a header holds no rows.
  return std::any_of(segments_.begin(), segments_.end(),
                     [](const auto& entry) { return entry.second.bytes > kSegmentHeader.size(); });
}

SpoolStats Spool::Stats() const {
  std::lock_guard lock(mu_);
  SpoolStats stats = stats_;
  stats.rows_waiting = pending_rows_;
  const auto now = std::chrono::system_clock::now();
  for (const auto& [number, segment] : segments_) {
    stats.rows_waiting += segment.rows - std::min(segment.rows, segment.shipped);
    stats.bytes += segment.bytes;
    ++stats.segments;
    stats.oldest_age =
        std::max(stats.oldest_age, std::chrono::duration_cast<std::chrono::seconds>(now - segment.created));
  }
  return stats;
}

}  // namespace analytics::clickConnect::spool
