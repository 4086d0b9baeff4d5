#pragma once

// The byte layout of a spool segment: a file header, then records, each a
// little-endian u32 payload length, the payload's CRC-32C (u32) and the
// payload. A payload names its table and columns and carries rows, so a
// segment replays without knowing who wrote it. A segment file may be
// longer than its records: files are written full of zeros before use, and
// a zero length (no record has an empty payload) marks where the records
// end. Pure functions over bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/clickhouse_wire.h"

namespace analytics::clickConnect::spool {

// The first bytes of every segment file.
inline constexpr std::string_view kSegmentHeader = "TVSPOOL1";
// The largest payload a reader accepts; a longer length field is damage.
inline constexpr std::size_t kMaxRecordBytes = 256u * 1024 * 1024;

struct Record {
  std::string table;
  std::vector<net::clickhouse::ColumnSpec> columns;
  std::vector<net::clickhouse::Row> rows;
};

// Appends one framed record to `out`. Fails (leaving `out` unchanged) when
// a row does not match the columns.
net::clickhouse::Status EncodeRecord(std::string_view table,
                                     const std::vector<net::clickhouse::ColumnSpec>& columns,
                                     const std::vector<net::clickhouse::Row>& rows, std::string& out);

struct SegmentContents {
  std::vector<Record> records;
  // What could not be read, one line each: a torn tail, a record whose
  // checksum fails, a length that cannot be trusted (the rest is lost).
  std::vector<std::string> problems;
  std::size_t torn_tail_bytes = 0;  // bytes of an incomplete last record
  std::size_t corrupt_records = 0;  // complete records skipped as damaged
  // Where the written bytes end (damaged and torn records included); only
  // zeros follow in a file that was made ready before use.
  std::size_t end = 0;
};

// Reads every intact record of a segment file's bytes.
SegmentContents DecodeSegment(std::string_view bytes);

// The little-endian u32 at `at` of `bytes` (which must hold it).
std::uint32_t LoadUInt32(std::string_view bytes, std::size_t at);

// Rows of all records.
std::size_t RowCount(const std::vector<Record>& records);

}  // namespace analytics::clickConnect::spool
