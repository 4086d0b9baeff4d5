/*
 * Tests a disk spool of table rows, first its segment format and then the spool that writes and
 * hands out such files. The format tests build bytes with Segment, damage or cut them at computed
 * offsets, and check what DecodeSegment still returns and reports. The spool tests append rows,
 * call Flush before looking at counters or files, then go through Claim, Read and Finish. Restarts
 * are played by opening a second Spool on the same directory or on a copy of it. Rows made from a
 * running number show exactly which ones came back and in which order.
 */
#include "analytics/clickConnect/spool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analytics/clickConnect/spool_segment.h"
#include "common/crc32c.h"

namespace {

namespace ch = net::clickhouse;
namespace fs = std::filesystem;
using analytics::clickConnect::spool::DecodeSegment;
using analytics::clickConnect::spool::EncodeRecord;
using analytics::clickConnect::spool::kSegmentHeader;
using analytics::clickConnect::spool::Record;
using analytics::clickConnect::spool::RowCount;
using analytics::clickConnect::spool::Spool;
using analytics::clickConnect::spool::SpoolOptions;

// The order matters: MakeRow fills its values by position to match these six columns, and the
// tests reach into them by index, 2 for the string and 5 for won_price.
const std::vector<ch::ColumnSpec> kColumns = {
    {"date_time", ch::ColumnType::kDateTime}, {"request_id", ch::ColumnType::kUuid},
    {"data", ch::ColumnType::kString},        {"count", ch::ColumnType::kInt8},
    {"start", ch::ColumnType::kUInt32},       {"won_price", ch::ColumnType::kFloat64}};

// Every value but the data and the constant -1 is derived from n, so comparing whole rows tells
// rows apart. The id bytes wrap at 256, which gives rows 1 and 257 the same id, but their
// date_time still differs.
ch::Row MakeRow(std::uint32_t n, std::string data) {
  ch::Uuid id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>(n + i);
  return ch::Row{ch::DateTime{1700000000 + n}, id,           std::move(data),
                 static_cast<std::int8_t>(-1), n * 1000003u, 0.1 * n};
}

// Each inner vector becomes one record, appended after the header. The tests also use the size of
// a shorter segment as the offset at which the next record starts in a longer one, which works
// because equal rows encode to equal bytes.
std::string Segment(const std::vector<std::vector<ch::Row>>& records) {
  std::string bytes(kSegmentHeader);
  for (const auto& rows : records) EXPECT_TRUE(EncodeRecord("tv_t", kColumns, rows, bytes).ok());
  return bytes;
}

TEST(Crc32c, KnownAnswers) {
  EXPECT_EQ(common::Crc32c(""), 0u);
  EXPECT_EQ(common::Crc32c("123456789"), 0xE3069283u);
  // The second argument carries on from an earlier sum, so "1234" followed by "56789" has to give
  // the same value as "123456789" in one piece.
  EXPECT_EQ(common::Crc32c("56789", common::Crc32c("1234")), 0xE3069283u);
}

TEST(SpoolSegment, RoundTripKeepsEveryTypeAndRecordBoundary) {
  // The explicit length 5 keeps the bytes after the embedded zero, where a plain literal would end
  // at "a". The 70000-byte string below is longer than a 16-bit length could express.
  const std::vector<ch::Row> first = {MakeRow(1, ""), MakeRow(2, std::string("a\0\"b\xff", 5))};
  const std::vector<ch::Row> second = {MakeRow(3, std::string(70000, 'x'))};
  const auto contents = DecodeSegment(Segment({first, second}));
  EXPECT_TRUE(contents.problems.empty());
  ASSERT_EQ(contents.records.size(), 2u);
  EXPECT_EQ(contents.records[0].table, "tv_t");
  ASSERT_EQ(contents.records[0].columns.size(), kColumns.size());
  EXPECT_EQ(contents.records[0].columns[5].name, "won_price");
  EXPECT_EQ(contents.records[0].columns[5].type, ch::ColumnType::kFloat64);
  EXPECT_EQ(contents.records[0].rows, first);
  EXPECT_EQ(contents.records[1].rows, second);
}

TEST(SpoolSegment, RowsThatDoNotMatchTheColumnsAreRefused) {
  std::string out;
  // One row has five values for six columns, the other has an int8 where column 2 wants a string.
  ch::Row short_row = MakeRow(1, "x");
  short_row.pop_back();
  ch::Row wrong_type = MakeRow(1, "x");
  wrong_type[2] = std::int8_t{1};
  EXPECT_FALSE(EncodeRecord("tv_t", kColumns, {short_row}, out).ok());
  EXPECT_FALSE(EncodeRecord("tv_t", kColumns, {wrong_type}, out).ok());
  // A refused record must leave the output untouched, because the same buffer may already hold
  // good records, as it does in Segment.
  EXPECT_TRUE(out.empty());
}

// Every cut of the last record loses that record alone.
TEST(SpoolSegment, TornTailLosesOnlyTheLastRecord) {
  const std::string whole =
      Segment({{MakeRow(1, "a")}, {MakeRow(2, "b"), MakeRow(3, "c")}, {MakeRow(4, "d")}});
  // The size of the first two records with their header is the offset where the third begins. The
  // cuts start one byte later, since a cut exactly there leaves a whole segment with nothing torn.
  // The first cut thus reports 1 torn byte, and the 1 + 2 rows before it remain.
  const std::size_t last_start = Segment({{MakeRow(1, "a")}, {MakeRow(2, "b"), MakeRow(3, "c")}}).size();
  for (std::size_t cut = last_start + 1; cut < whole.size(); ++cut) {
    const auto contents = DecodeSegment(std::string_view(whole).substr(0, cut));
    ASSERT_EQ(contents.records.size(), 2u) << cut;
    EXPECT_EQ(RowCount(contents.records), 3u);
    EXPECT_EQ(contents.torn_tail_bytes, cut - last_start);
    ASSERT_EQ(contents.problems.size(), 1u);
    EXPECT_NE(contents.problems[0].find("torn last record at offset " + std::to_string(last_start)),
              std::string::npos)
        << contents.problems[0];
  }
  // Cut inside the file header: nothing was written yet.
  EXPECT_TRUE(DecodeSegment(std::string_view(whole).substr(0, 3)).records.empty());
  EXPECT_EQ(DecodeSegment("").problems.size(), 0u);
  // Empty input is a segment with nothing in it, while bytes that do not begin with the header are
  // reported as a problem.
  EXPECT_EQ(DecodeSegment("NOTSPOOL....").problems.size(), 1u);
}

TEST(SpoolSegment, DamagedRecordInTheMiddleIsSkippedAndTheRestRead) {
  std::string bytes = Segment({{MakeRow(1, "a")}, {MakeRow(2, "bbbb")}, {MakeRow(3, "c")}});
  const std::size_t second = Segment({{MakeRow(1, "a")}}).size();
  // A frame has 8 bytes before its payload, so this flips one bit in payload byte 20. The length
  // is untouched, which lets the reader step over the bad record and find the third.
  bytes[second + 8 + 20] ^= 0x01;  // a payload byte of the second record
  const auto contents = DecodeSegment(bytes);
  ASSERT_EQ(contents.records.size(), 2u);
  EXPECT_EQ(contents.records[0].rows[0], MakeRow(1, "a"));
  EXPECT_EQ(contents.records[1].rows[0], MakeRow(3, "c"));
  EXPECT_EQ(contents.corrupt_records, 1u);
  EXPECT_EQ(contents.torn_tail_bytes, 0u);

  // A length that cannot be right ends the reading there, after what came before.
  std::string bad_length = Segment({{MakeRow(1, "a")}, {MakeRow(2, "b")}});
  // The length is stored low byte first, so 0x7f in its fourth byte makes it at least 0x7f000000,
  // over two billion. The next record can only be found through this length, so reading cannot go
  // on past it.
  bad_length[second + 3] = '\x7f';
  const auto cut = DecodeSegment(bad_length);
  EXPECT_EQ(cut.records.size(), 1u);
  ASSERT_EQ(cut.problems.size(), 1u);
  EXPECT_NE(cut.problems[0].find("cannot be right"), std::string::npos);
}

// Files are written full of zeros before use: the records end at the first
// zero length, and what an unsynced write left before the zeros is torn.
TEST(SpoolSegment, ZeroSpaceAfterTheRecordsEndsTheSegment) {
  const std::string records = Segment({{MakeRow(1, "a")}, {MakeRow(2, std::string(300, 'b'))}});
  const std::size_t second = Segment({{MakeRow(1, "a")}}).size();
  const std::string zeros(4096, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t rows;
    std::size_t end;
    const char* problem;  // the start of the one problem, or none
  };
  std::string torn = records + zeros;
  // Clears the last 100 bytes of the second record, which holds more than 300, so its length stays
  // readable and only its payload is spoiled.
  std::fill(torn.begin() + static_cast<std::ptrdiff_t>(records.size()) - 100,
            torn.begin() + static_cast<std::ptrdiff_t>(records.size()), '\0');
  std::string torn_length = records + zeros;
  torn_length[records.size()] = '\x05';  // a frame whose payload never reached the disk
  std::string dirty = records + zeros;
  // Offset 700 lies well inside the 4096 zeros, away from the place where the next length would
  // be.
  dirty[records.size() + 700] = 'x';
  std::string damaged_middle = Segment({{MakeRow(1, "a")}, {MakeRow(2, "bbbb")}, {MakeRow(3, "c")}}) + zeros;
  damaged_middle[second + 8 + 20] ^= 0x01;
  // The expected end covers a torn frame too. In "torn before zeros" the spoiled record still
  // counts up to its stated length, and in "frame before zeros" the end is 13 bytes on, 8 before
  // the payload plus the stated 5. With stray bytes in the zeros the whole file counts as used.
  const std::vector<Case> cases = {
      {"zero tail", records + zeros, 2, records.size(), nullptr},
      {"only the header", std::string(kSegmentHeader) + zeros, 0, kSegmentHeader.size(), nullptr},
      {"torn before zeros", torn, 1, records.size(), "torn last record at offset "},
      {"frame before zeros", torn_length, 2, records.size() + 13, "torn last record at offset "},
      {"bytes in the zeros", dirty, 2, dirty.size(), "bytes after the last record"},
      {"damaged in the middle", damaged_middle, 2, damaged_middle.size() - zeros.size(), "damaged record"},
  };
  for (const auto& c : cases) {
    const auto contents = DecodeSegment(c.bytes);
    EXPECT_EQ(RowCount(contents.records), c.rows) << c.name;
    EXPECT_EQ(contents.end, c.end) << c.name;
    if (!c.problem) {
      // The message is only evaluated when the check fails, so front() is not called on an empty
      // list.
      EXPECT_TRUE(contents.problems.empty()) << c.name << ": " << contents.problems.front();
      continue;
    }
    ASSERT_EQ(contents.problems.size(), 1u) << c.name;
    EXPECT_TRUE(contents.problems[0].starts_with(c.problem)) << c.name << ": " << contents.problems[0];
  }
  // The torn part is the whole second record from its first byte, not just the 100 bytes cleared.
  EXPECT_EQ(DecodeSegment(torn).torn_tail_bytes, records.size() - second);
}

// Gives each test its own directory, named by process id and test name, so parallel runs do not
// meet. It is not created here: the spool makes it when it opens. SetUp clears it first because a
// process id can come round again after a run that left files behind.
class SpoolDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("spool_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  SpoolOptions Options(std::uint64_t max_bytes) const {
    SpoolOptions options;
    options.dir = dir_.string();
    options.max_bytes = max_bytes;
    options.sync_period = std::chrono::milliseconds(5);
    return options;
  }

  // Claims and reads every segment, oldest first, deleting each.
  static std::vector<ch::Row> Drain(Spool& spool) {
    std::vector<ch::Row> rows;
    // Each claimed segment is finished with an empty list of kept records, which deletes it, so
    // the loop ends once the spool has nothing more to hand out. Rows keep the order of segments,
    // then of records, then of rows within a record.
    while (auto segment = spool.Claim()) {
      std::string error;
      auto contents = DecodeSegment(spool.Read(*segment, error));
      EXPECT_EQ(error, "");
      for (auto& record : contents.records) {
        for (auto& row : record.rows) rows.push_back(std::move(row));
      }
      EXPECT_TRUE(spool.Finish(*segment, {}));
    }
    return rows;
  }

  // Reads the file past the spool, as it lies on disk with any zeros at its end. Binary mode keeps
  // the bytes unchanged.
  static std::string spool_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Twenty digits hold the largest 64-bit number, and the zero padding makes name order the same
  // as number order. With ".seg" and the closing zero a name takes 25 of the 32 bytes.
  std::string spool_path(std::uint64_t segment) const {
    char name[32];
    std::snprintf(name, sizeof name, "%020llu.seg", static_cast<unsigned long long>(segment));
    return (dir_ / name).string();
  }

  fs::path dir_;
};

TEST_F(SpoolDir, RowsSurviveARestartInOrderAndKeptRowsComeBackLater) {
  {
    Spool spool(Options(1 << 20));
    for (std::uint32_t i = 0; i < 50; ++i) ASSERT_TRUE(spool.Append("tv_t", kColumns, {MakeRow(i, "r")}));
    spool.Flush();
    EXPECT_EQ(spool.Stats().rows_written, 50u);
  }
  // A run that ended right after creating its segment left it empty.
  std::ofstream(dir_ / "00000000000000000099.seg") << kSegmentHeader;
  Spool spool(Options(1 << 20));
  // A segment with a header and no records is removed at the start instead of being handed out
  // later.
  EXPECT_FALSE(fs::exists(dir_ / "00000000000000000099.seg"));
  EXPECT_TRUE(spool.HasRows());
  ASSERT_TRUE(spool.Append("tv_t", kColumns, {MakeRow(50, "new run")}));
  spool.Flush();
  // The oldest segment comes first, so this one holds the 50 rows of the earlier run and not the
  // row just appended.
  const auto segment = spool.Claim();
  ASSERT_TRUE(segment);
  std::string error;
  auto contents = DecodeSegment(spool.Read(*segment, error));
  ASSERT_EQ(RowCount(contents.records), 50u);
  EXPECT_EQ(contents.records.front().rows[0], MakeRow(0, "r"));
  // The first ten rows failed and are kept for a later retry.
  std::vector<Record> kept(contents.records.begin(), contents.records.begin() + 10);
  // The ten kept records go into another segment and the claimed file is deleted. They now queue
  // behind the new run's row, so 1 + 10 rows remain with row 50 in front.
  ASSERT_TRUE(spool.Finish(*segment, kept));
  EXPECT_FALSE(fs::exists(spool.PathOf(*segment)));
  const auto rest = Drain(spool);
  ASSERT_EQ(rest.size(), 11u);
  EXPECT_EQ(rest[0], MakeRow(50, "new run"));
  EXPECT_EQ(rest[1], MakeRow(0, "r"));
  EXPECT_FALSE(spool.HasRows());
}

// What a crash leaves of a segment written into a file made ready before
// use: the synced records, then zeros. Restarted on a copy of the directory
// taken while the writer runs, the spool reads up to the records' end,
// counts only what was written, and writes on after the last record, or,
// when the last record is torn, in a new segment.
TEST_F(SpoolDir, ACrashInAReadyFileKeepsItsRecordsAndTheRestartWritesOn) {
  for (const bool tear : {false, true}) {
    SCOPED_TRACE(tear ? "last record torn" : "clean end");
    // Both passes use the same directory. The spools of the first pass are already destroyed here,
    // so nothing still writes to it.
    fs::remove_all(dir_);
    const fs::path image = dir_ / "image";
    SpoolOptions options = Options(1 << 20);
    options.dir = (dir_ / "live").string();
    Spool live(options);
    // The first segment may be made before the ready file; write until the
    // writer has moved to one (its file holds zeros past the records).
    std::uint32_t next = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::optional<std::uint64_t> ready;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
      ASSERT_TRUE(live.Append("tv_t", kColumns, {MakeRow(next++, "r")}));
      live.Flush();
      for (const auto& entry : fs::directory_iterator(options.dir)) {
        if (entry.path().extension() != ".seg") continue;
        const auto contents = DecodeSegment(spool_file(entry.path()));
        // Records that end before the file does, with at least one present, show a file that had
        // its space before it was written. The file name gives the segment number.
        if (contents.end < fs::file_size(entry.path()) && !contents.records.empty())
          ready = std::stoull(entry.path().stem().string());
      }
    }
    ASSERT_TRUE(ready) << "no segment was written into a ready file";
    // This last record is long enough that the 150 bytes cleared below fall inside it and leave
    // the record before it alone.
    ASSERT_TRUE(live.Append("tv_t", kColumns, {MakeRow(next++, std::string(300, 'z'))}));
    live.Flush();
    fs::create_directories(image);
    for (const auto& entry : fs::directory_iterator(options.dir)) {
      // Only segments are copied, after Flush has put every row so far on disk. The live spool
      // stays open, so no orderly shutdown tidies the files first.
      if (entry.path().extension() == ".seg") fs::copy_file(entry.path(), image / entry.path().filename());
    }
    const fs::path newest = image / fs::path(live.PathOf(*ready)).filename();
    const std::uint64_t newest_size = fs::file_size(newest);
    std::uint32_t lost = 0;
    if (tear) {
      // The last write reached the disk only in part.
      std::string bytes = spool_file(newest);
      const std::size_t end = DecodeSegment(bytes).end;
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(end) - 150,
                bytes.begin() + static_cast<std::ptrdiff_t>(end), '\0');
      std::ofstream(newest, std::ios::binary | std::ios::trunc) << bytes;
      lost = 1;
    }

    options.dir = image.string();
    Spool restarted(options);
    const auto stats = restarted.Stats();
    EXPECT_EQ(stats.rows_waiting, next - lost);
    std::uint64_t written = 0;
    std::uint64_t on_disk = 0;
    for (const auto& entry : fs::directory_iterator(image)) {
      // Adds up where the records end, not the file sizes. The ready file's unused zeros make the
      // total on disk larger, and they must not count towards the spool's bytes.
      written += DecodeSegment(spool_file(entry.path())).end;
      on_disk += fs::file_size(entry.path());
    }
    EXPECT_EQ(stats.bytes, written);
    EXPECT_LT(stats.bytes, on_disk);
    ASSERT_TRUE(restarted.Append("tv_t", kColumns, {MakeRow(next, "after the restart")}));
    restarted.Flush();
    // A clean end is written on in place; a torn one is left as it is.
    EXPECT_EQ(fs::file_size(newest), newest_size);
    const auto after = DecodeSegment(spool_file(newest));
    // When torn, the long row next - 1 is gone, so the last readable row here is next - 2, and the
    // new row went to another segment. With next at 4, Drain gives rows 0 to 2, then row 3 if the
    // end was clean, then row 4.
    EXPECT_EQ(after.records.back().rows.back(), tear ? MakeRow(next - 2, "r") : MakeRow(next, "after the restart"));
    std::vector<ch::Row> expected;
    for (std::uint32_t i = 0; i + 1 < next; ++i) expected.push_back(MakeRow(i, "r"));
    if (!tear) expected.push_back(MakeRow(next - 1, std::string(300, 'z')));
    expected.push_back(MakeRow(next, "after the restart"));
    EXPECT_EQ(Drain(restarted), expected);
  }
}

TEST_F(SpoolDir, PastTheSizeBoundTheOldestSegmentsAreDroppedAndCounted) {
  // A thousand rows of at least 400 bytes come to over 400,000 bytes against a bound of 65,536, so
  // old segments have to go.
  constexpr std::uint64_t kMax = 64 * 1024;
  Spool spool(Options(kMax));
  const std::string data(400, 'd');
  constexpr std::uint32_t kRows = 1000;
  for (std::uint32_t i = 0; i < kRows; ++i) {
    ASSERT_TRUE(spool.Append("tv_t", kColumns, {MakeRow(i, data)}));
    if (i % 50 == 0) spool.Flush();
  }
  spool.Flush();
  const auto stats = spool.Stats();
  EXPECT_LE(stats.bytes, kMax);
  EXPECT_GT(stats.rows_dropped, 0u);
  const auto rows = Drain(spool);
  EXPECT_EQ(rows.size() + stats.rows_dropped, kRows);
  // What is left is the newest rows, in order.
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back(), MakeRow(kRows - 1, data));
  // Rows are numbered from 0 and dropped from the old end, so the count dropped is also the number
  // of the first row left: after 900 drops it would be row 900.
  EXPECT_EQ(rows.front(), MakeRow(static_cast<std::uint32_t>(stats.rows_dropped), data));
}

TEST_F(SpoolDir, AnUnwritableDirectoryLosesRowsWithoutStopping) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "file") << "x";
  SpoolOptions options = Options(1 << 20);
  // The parent is a regular file, so the directory cannot be created, whatever rights the test
  // runs with.
  options.dir = (dir_ / "file" / "spool").string();
  Spool spool(options);
  // Append still accepts the row. The failure shows only in rows_lost after the flush, and nothing
  // becomes claimable.
  EXPECT_TRUE(spool.Append("tv_t", kColumns, {MakeRow(1, "x")}));
  spool.Flush();
  EXPECT_EQ(spool.Stats().rows_lost, 1u);
  EXPECT_FALSE(spool.Claim());
}

}  // namespace

namespace {

using analytics::clickConnect::spool::ShipPosition;

// Reuses the directory and helpers of SpoolDir under a suite name of its own.
class SpoolPosition : public SpoolDir {};

TEST_F(SpoolPosition, MarksSurviveARestartAndCountWhatWaits) {
  std::uint64_t segment = 0;
  {
    Spool spool(Options(1 << 20));
    int told = 0;
    for (std::uint32_t i = 0; i < 30; ++i) {
      // The callback's flag adds 1 for rows written and 0 otherwise, so 30 means that every append
      // succeeded.
      ASSERT_TRUE(spool.Append("tv_t", kColumns, {MakeRow(i, "r")}, [&told](bool written) { told += written; }));
    }
    spool.Flush();
    EXPECT_EQ(told, 30);  // every Append hears that its rows are on disk
    EXPECT_EQ(spool.Stats().rows_waiting, 30u);
    segment = *spool.Claim();
    ASSERT_TRUE(spool.MarkSent(segment, 0));
    // The last argument is the number of rows this mark settles: 30 waiting less 10 leaves 20. A
    // sent mark alone settles nothing, so the rows of mark 1 go on waiting.
    ASSERT_TRUE(spool.MarkDone(segment, 0, 10));
    ASSERT_TRUE(spool.MarkSent(segment, 1));  // in flight when the run ends
    EXPECT_EQ(spool.Stats().rows_waiting, 20u);
  }
  // A crash in the middle of a mark leaves part of it: ignored when read.
  std::ofstream(spool_path(segment) + ".pos", std::ios::app | std::ios::binary) << "D\x02";
  Spool spool(Options(1 << 20));
  EXPECT_EQ(spool.Stats().rows_waiting, 20u);
  const auto claimed = spool.Claim();
  // A segment that was claimed but not finished is handed out again after a restart, under the
  // same number. Its marks tell the new run that 0 is complete and that 1 was sent with its
  // outcome unknown.
  ASSERT_EQ(claimed, segment);
  const ShipPosition position = spool.PositionOf(segment);
  EXPECT_EQ(position.done, (std::set<std::uint32_t>{0}));
  EXPECT_EQ(position.sent, (std::set<std::uint32_t>{0, 1}));
  // The torn mark is cut before the next one is written.
  ASSERT_TRUE(spool.MarkDone(segment, 1, 20));
  EXPECT_EQ(spool.PositionOf(segment).done, (std::set<std::uint32_t>{0, 1}));
  // The 10 rows from before the restart and these 20 make up all 30. The segment still exists
  // until Finish removes it together with its position file.
  EXPECT_EQ(spool.Stats().rows_waiting, 0u);
  ASSERT_TRUE(spool.Finish(segment, {}));
  EXPECT_FALSE(fs::exists(spool_path(segment) + ".pos"));
  // A position left without its segment goes at the next start.
  std::ofstream(dir_ / "00000000000000000777.seg.pos") << "x";
  Spool again(Options(1 << 20));
  EXPECT_FALSE(fs::exists(dir_ / "00000000000000000777.seg.pos"));
}

}  // namespace
