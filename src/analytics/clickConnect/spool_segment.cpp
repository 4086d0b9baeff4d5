#include "analytics/clickConnect/spool_segment.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <variant>

#include "common/crc32c.h"

namespace analytics::clickConnect::spool {
namespace {

namespace ch = net::clickhouse;

bool CellMatches(const ch::Value& value, ch::ColumnType type) {
  return value.index() == static_cast<std::size_t>(type);
}

void WriteCell(std::string& out, const ch::Value& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ch::DateTime>) {
          ch::WriteUInt32(out, v.seconds);
        } else if constexpr (std::is_same_v<T, ch::Uuid>) {
          out.append(reinterpret_cast<const char*>(v.bytes.data()), v.bytes.size());
        } else if constexpr (std::is_same_v<T, std::string>) {
          ch::WriteString(out, v);
        } else if constexpr (std::is_same_v<T, std::int8_t>) {
          ch::WriteUInt8(out, static_cast<std::uint8_t>(v));
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
          ch::WriteUInt32(out, v);
        } else {
          ch::WriteFloat64(out, v);
        }
      },
      value);
}

// Reads a payload; every read fails once the bytes run out.
class Cursor {
 public:
  explicit Cursor(std::string_view data) : data_(data) {}

  bool Bytes(std::size_t n, std::string_view& out) {
    if (data_.size() - pos_ < n) return false;
    out = data_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  bool VarUInt(std::uint64_t& value) {
    ch::Reader reader(data_.substr(pos_));
    if (!reader.VarUInt(value)) return false;
    pos_ += reader.consumed();
    return true;
  }
  bool String(std::string& text) {
    std::uint64_t size = 0;
    std::string_view bytes;
    if (!VarUInt(size) || size > data_.size() || !Bytes(static_cast<std::size_t>(size), bytes)) return false;
    text.assign(bytes);
    return true;
  }
  template <typename T>
  bool Fixed(T& value) {
    std::string_view bytes;
    if (!Bytes(sizeof(T), bytes)) return false;
    std::uint64_t raw = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) raw = (raw << 8) | static_cast<unsigned char>(bytes[i]);
    if constexpr (std::is_same_v<T, double>) {
      value = std::bit_cast<double>(raw);
    } else {
      value = static_cast<T>(raw);
    }
    return true;
  }
  bool AtEnd() const { return pos_ == data_.size(); }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

bool ReadCell(Cursor& in, ch::ColumnType type, ch::Value& value) {
  switch (type) {
    case ch::ColumnType::kDateTime: {
      ch::DateTime v;
      if (!in.Fixed(v.seconds)) return false;
      value = v;
      return true;
    }
    case ch::ColumnType::kUuid: {
      ch::Uuid v;
      std::string_view bytes;
      if (!in.Bytes(v.bytes.size(), bytes)) return false;
      std::memcpy(v.bytes.data(), bytes.data(), v.bytes.size());
      value = v;
      return true;
    }
    case ch::ColumnType::kString: {
      std::string v;
      if (!in.String(v)) return false;
      value = std::move(v);
      return true;
    }
    case ch::ColumnType::kInt8: {
      std::uint8_t v = 0;
      if (!in.Fixed(v)) return false;
      value = static_cast<std::int8_t>(v);
      return true;
    }
    case ch::ColumnType::kUInt32: {
      std::uint32_t v = 0;
      if (!in.Fixed(v)) return false;
      value = v;
      return true;
    }
    case ch::ColumnType::kFloat64: {
      double v = 0;
      if (!in.Fixed(v)) return false;
      value = v;
      return true;
    }
  }
  return false;
}

bool DecodePayload(std::string_view payload, Record& record) {
  Cursor in(payload);
  std::uint64_t column_count = 0;
  if (!in.String(record.table) || !in.VarUInt(column_count) || column_count > payload.size()) return false;
  for (std::uint64_t i = 0; i < column_count; ++i) {
    ch::ColumnSpec column;
    std::uint8_t type = 0;
    if (!in.String(column.name) || !in.Fixed(type) ||
        type > static_cast<std::uint8_t>(ch::ColumnType::kFloat64)) {
      return false;
    }
    column.type = static_cast<ch::ColumnType>(type);
    record.columns.push_back(std::move(column));
  }
  std::uint64_t row_count = 0;
  if (!in.VarUInt(row_count) || row_count > payload.size()) return false;
  record.rows.reserve(static_cast<std::size_t>(row_count));
  for (std::uint64_t r = 0; r < row_count; ++r) {
    ch::Row row(record.columns.size());
    for (std::size_t c = 0; c < record.columns.size(); ++c) {
      if (!ReadCell(in, record.columns[c].type, row[c])) return false;
    }
    record.rows.push_back(std::move(row));
  }
  return in.AtEnd();
}

}  // namespace

std::uint32_t LoadUInt32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

ch::Status EncodeRecord(std::string_view table, const std::vector<ch::ColumnSpec>& columns,
                        const std::vector<ch::Row>& rows, std::string& out) {
  for (const auto& row : rows) {
    if (row.size() != columns.size())
      return ch::Status::Fail("spool: a row does not match the columns of " + std::string(table));
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (!CellMatches(row[c], columns[c].type)) {
        return ch::Status::Fail("spool: column " + columns[c].name + " of " + std::string(table) +
                                " has the wrong type");
      }
    }
  }
  std::string payload;
  ch::WriteString(payload, table);
  ch::WriteVarUInt(payload, columns.size());
  for (const auto& column : columns) {
    ch::WriteString(payload, column.name);
    ch::WriteUInt8(payload, static_cast<std::uint8_t>(column.type));
  }
  ch::WriteVarUInt(payload, rows.size());
  for (const auto& row : rows) {
    for (const auto& cell : row) WriteCell(payload, cell);
  }
  if (payload.size() > kMaxRecordBytes)
    return ch::Status::Fail("spool: a record of " + std::string(table) + " is too large");
  ch::WriteUInt32(out, static_cast<std::uint32_t>(payload.size()));
  ch::WriteUInt32(out, common::Crc32c(payload));
  out += payload;
  return ch::Status::Ok();
}

SegmentContents DecodeSegment(std::string_view bytes) {
  SegmentContents contents;
  contents.end = bytes.size();
  if (bytes.substr(0, kSegmentHeader.size()) != kSegmentHeader) {
    // A file cut inside its header held no record yet.
    if (bytes.size() < kSegmentHeader.size() && kSegmentHeader.substr(0, bytes.size()) == bytes) {
      contents.torn_tail_bytes = bytes.size();
      if (!bytes.empty())
        contents.problems.push_back("torn header of " + std::to_string(bytes.size()) + " bytes skipped");
      return contents;
    }
    contents.problems.push_back("not a spool segment (bad header)");
    return contents;
  }
  // Whether the records end at `at`: the file ends, or space never written
  // (a zero length field) begins.
  const auto at_end = [&bytes](std::size_t at) {
    const std::string_view next = bytes.substr(std::min(at, bytes.size()), 4);
    return std::all_of(next.begin(), next.end(), [](char c) { return c == 0; });
  };
  std::size_t pos = kSegmentHeader.size();
  constexpr std::size_t kFrame = 8;
  while (pos < bytes.size()) {
    if (at_end(pos)) {
      contents.end = pos;
      const std::string_view rest = bytes.substr(pos);
      if (const auto dirty = std::find_if(rest.begin(), rest.end(), [](char c) { return c != 0; });
          dirty != rest.end()) {
        // Only an unsynced write reaches past the end of the records, so no
        // answered row is in there; its bytes are still counted as written.
        contents.end = bytes.size();
        contents.problems.push_back("bytes after the last record at offset " + std::to_string(pos) +
                                    " are not zero (the first at offset " +
                                    std::to_string(pos + static_cast<std::size_t>(dirty - rest.begin())) +
                                    "); skipped");
      }
      break;
    }
    const std::size_t left = bytes.size() - pos;
    const std::string at = " at offset " + std::to_string(pos);
    if (left < kFrame) {
      contents.torn_tail_bytes = left;
      contents.problems.push_back("torn last record" + at + " (" + std::to_string(left) + " bytes) skipped");
      break;
    }
    const std::size_t length = LoadUInt32(bytes, pos);
    const std::uint32_t crc = LoadUInt32(bytes, pos + 4);
    if (length > kMaxRecordBytes) {
      contents.problems.push_back("record length " + std::to_string(length) + at + " cannot be right; the " +
                                  std::to_string(left) + " bytes after it are skipped");
      break;
    }
    if (left - kFrame < length) {
      contents.torn_tail_bytes = left;
      contents.problems.push_back("torn last record" + at + " (" + std::to_string(left) + " of " +
                                  std::to_string(kFrame + length) + " bytes) skipped");
      break;
    }
    const std::string_view payload = bytes.substr(pos + kFrame, length);
    pos += kFrame + length;
    Record record;
    if (common::Crc32c(payload) != crc || !DecodePayload(payload, record)) {
      if (at_end(pos)) {
        contents.torn_tail_bytes = kFrame + length;
        contents.problems.push_back("torn last record" + at + " (checksum fails) skipped");
      } else {
        ++contents.corrupt_records;
        contents.problems.push_back("damaged record" + at + " (checksum fails) skipped");
      }
      continue;
    }
    contents.records.push_back(std::move(record));
  }
  return contents;
}

std::size_t RowCount(const std::vector<Record>& records) {
  std::size_t rows = 0;
  for (const auto& record : records) rows += record.rows.size();
  return rows;
}

}  // namespace analytics::clickConnect::spool
