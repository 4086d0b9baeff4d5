#include "analytics/clickConnect/spool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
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

const std::vector<ch::ColumnSpec> kColumns = {
    {"date_time", ch::ColumnType::kDateTime}, {"request_id", ch::ColumnType::kUuid},
    {"data", ch::ColumnType::kString},        {"count", ch::ColumnType::kInt8},
    {"start", ch::ColumnType::kUInt32},       {"won_price", ch::ColumnType::kFloat64}};

ch::Row MakeRow(std::uint32_t n, std::string data) {
  ch::Uuid id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>(n + i);
  return ch::Row{ch::DateTime{1700000000 + n}, id,           std::move(data),
                 static_cast<std::int8_t>(-1), n * 1000003u, 0.1 * n};
}

std::string Segment(const std::vector<std::vector<ch::Row>>& records) {
  std::string bytes(kSegmentHeader);
  for (const auto& rows : records) EXPECT_TRUE(EncodeRecord("tv_t", kColumns, rows, bytes).ok());
  return bytes;
}

TEST(Crc32c, KnownAnswers) {
  EXPECT_EQ(common::Crc32c(""), 0u);
  EXPECT_EQ(common::Crc32c("123456789"), 0xE3069283u);
  EXPECT_EQ(common::Crc32c("56789", common::Crc32c("1234")), 0xE3069283u);
}

TEST(SpoolSegment, RoundTripKeepsEveryTypeAndRecordBoundary) {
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
  ch::Row short_row = MakeRow(1, "x");
  short_row.pop_back();
  ch::Row wrong_type = MakeRow(1, "x");
  wrong_type[2] = std::int8_t{1};
  EXPECT_FALSE(EncodeRecord("tv_t", kColumns, {short_row}, out).ok());
  EXPECT_FALSE(EncodeRecord("tv_t", kColumns, {wrong_type}, out).ok());
  EXPECT_TRUE(out.empty());
}

// Every cut of the last record loses that record alone.
TEST(SpoolSegment, TornTailLosesOnlyTheLastRecord) {
  const std::string whole =
      Segment({{MakeRow(1, "a")}, {MakeRow(2, "b"), MakeRow(3, "c")}, {MakeRow(4, "d")}});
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
  EXPECT_EQ(DecodeSegment("NOTSPOOL....").problems.size(), 1u);
}

TEST(SpoolSegment, DamagedRecordInTheMiddleIsSkippedAndTheRestRead) {
  std::string bytes = Segment({{MakeRow(1, "a")}, {MakeRow(2, "bbbb")}, {MakeRow(3, "c")}});
  const std::size_t second = Segment({{MakeRow(1, "a")}}).size();
  bytes[second + 8 + 20] ^= 0x01;  // a payload byte of the second record
  const auto contents = DecodeSegment(bytes);
  ASSERT_EQ(contents.records.size(), 2u);
  EXPECT_EQ(contents.records[0].rows[0], MakeRow(1, "a"));
  EXPECT_EQ(contents.records[1].rows[0], MakeRow(3, "c"));
  EXPECT_EQ(contents.corrupt_records, 1u);
  EXPECT_EQ(contents.torn_tail_bytes, 0u);

  // A length that cannot be right ends the reading there, after what came before.
  std::string bad_length = Segment({{MakeRow(1, "a")}, {MakeRow(2, "b")}});
  bad_length[second + 3] = '\x7f';
  const auto cut = DecodeSegment(bad_length);
  EXPECT_EQ(cut.records.size(), 1u);
  ASSERT_EQ(cut.problems.size(), 1u);
  EXPECT_NE(cut.problems[0].find("cannot be right"), std::string::npos);
}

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
  EXPECT_FALSE(fs::exists(dir_ / "00000000000000000099.seg"));
  EXPECT_TRUE(spool.HasRows());
  ASSERT_TRUE(spool.Append("tv_t", kColumns, {MakeRow(50, "new run")}));
  spool.Flush();
  const auto segment = spool.Claim();
  ASSERT_TRUE(segment);
  std::string error;
  auto contents = DecodeSegment(spool.Read(*segment, error));
  ASSERT_EQ(RowCount(contents.records), 50u);
  EXPECT_EQ(contents.records.front().rows[0], MakeRow(0, "r"));
  // The first ten rows failed and are kept for a later retry.
  std::vector<Record> kept(contents.records.begin(), contents.records.begin() + 10);
  ASSERT_TRUE(spool.Finish(*segment, kept));
  EXPECT_FALSE(fs::exists(spool.PathOf(*segment)));
  const auto rest = Drain(spool);
  ASSERT_EQ(rest.size(), 11u);
  EXPECT_EQ(rest[0], MakeRow(50, "new run"));
  EXPECT_EQ(rest[1], MakeRow(0, "r"));
  EXPECT_FALSE(spool.HasRows());
}

TEST_F(SpoolDir, PastTheSizeBoundTheOldestSegmentsAreDroppedAndCounted) {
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
  EXPECT_EQ(rows.front(), MakeRow(static_cast<std::uint32_t>(stats.rows_dropped), data));
}

TEST_F(SpoolDir, AnUnwritableDirectoryLosesRowsWithoutStopping) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "file") << "x";
  SpoolOptions options = Options(1 << 20);
  options.dir = (dir_ / "file" / "spool").string();
  Spool spool(options);
  EXPECT_TRUE(spool.Append("tv_t", kColumns, {MakeRow(1, "x")}));
  spool.Flush();
  EXPECT_EQ(spool.Stats().rows_lost, 1u);
  EXPECT_FALSE(spool.Claim());
}

}  // namespace

namespace {

using analytics::clickConnect::spool::ShipPosition;

class SpoolPosition : public SpoolDir {};

TEST_F(SpoolPosition, MarksSurviveARestartAndCountWhatWaits) {
  std::uint64_t segment = 0;
  {
    Spool spool(Options(1 << 20));
    int told = 0;
    for (std::uint32_t i = 0; i < 30; ++i) {
      ASSERT_TRUE(spool.Append("tv_t", kColumns, {MakeRow(i, "r")}, [&told](bool written) { told += written; }));
    }
    spool.Flush();
    EXPECT_EQ(told, 30);  // every Append hears that its rows are on disk
    EXPECT_EQ(spool.Stats().rows_waiting, 30u);
    segment = *spool.Claim();
    ASSERT_TRUE(spool.MarkSent(segment, 0));
    ASSERT_TRUE(spool.MarkDone(segment, 0, 10));
    ASSERT_TRUE(spool.MarkSent(segment, 1));  // in flight when the run ends
    EXPECT_EQ(spool.Stats().rows_waiting, 20u);
  }
  // A crash in the middle of a mark leaves part of it: ignored when read.
  std::ofstream(spool_path(segment) + ".pos", std::ios::app | std::ios::binary) << "D\x02";
  Spool spool(Options(1 << 20));
  EXPECT_EQ(spool.Stats().rows_waiting, 20u);
  const auto claimed = spool.Claim();
  ASSERT_EQ(claimed, segment);
  const ShipPosition position = spool.PositionOf(segment);
  EXPECT_EQ(position.done, (std::set<std::uint32_t>{0}));
  EXPECT_EQ(position.sent, (std::set<std::uint32_t>{0, 1}));
  // The torn mark is cut before the next one is written.
  ASSERT_TRUE(spool.MarkDone(segment, 1, 20));
  EXPECT_EQ(spool.PositionOf(segment).done, (std::set<std::uint32_t>{0, 1}));
  EXPECT_EQ(spool.Stats().rows_waiting, 0u);
  ASSERT_TRUE(spool.Finish(segment, {}));
  EXPECT_FALSE(fs::exists(spool_path(segment) + ".pos"));
  // A position left without its segment goes at the next start.
  std::ofstream(dir_ / "00000000000000000777.seg.pos") << "x";
  Spool again(Options(1 << 20));
  EXPECT_FALSE(fs::exists(dir_ / "00000000000000000777.seg.pos"));
}

}  // namespace
