#include "net/clickhouse_wire.h"

#include <bit>
#include <cstdint>
#include <type_traits>

namespace net::clickhouse {
namespace {

// Revisions at which parts of the exchange were added to the protocol.
constexpr std::uint64_t kRevisionTemporaryTables = 50264;
constexpr std::uint64_t kRevisionTotalRowsInProgress = 51554;
constexpr std::uint64_t kRevisionBlockInfo = 51903;
constexpr std::uint64_t kRevisionClientInfo = 54032;
constexpr std::uint64_t kRevisionServerTimezone = 54058;
constexpr std::uint64_t kRevisionQuotaKey = 54060;
constexpr std::uint64_t kRevisionDisplayName = 54372;
constexpr std::uint64_t kRevisionVersionPatch = 54401;
constexpr std::uint64_t kRevisionClientWriteInfo = 54420;

enum ClientPacket : std::uint64_t { kHello = 0, kQuery = 1, kData = 2, kPing = 4 };

constexpr std::uint64_t kStageComplete = 2;
constexpr std::uint64_t kQueryKindInitial = 1;
constexpr std::uint8_t kInterfaceTcp = 1;

void WriteBlockInfo(std::string& out) {
  WriteVarUInt(out, 1);  // field 1: is_overflows
  WriteUInt8(out, 0);
  WriteVarUInt(out, 2);  // field 2: bucket_num
  WriteInt32(out, -1);
  WriteVarUInt(out, 0);  // end of fields
}

void WriteDataHeader(std::string& out, std::uint64_t revision) {
  WriteVarUInt(out, kData);
  if (revision >= kRevisionTemporaryTables) WriteString(out, "");  // no external table name
  if (revision >= kRevisionBlockInfo) WriteBlockInfo(out);
}

void WriteCell(std::string& out, const Value& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, DateTime>) {
          WriteUInt32(out, v.seconds);
        } else if constexpr (std::is_same_v<T, Uuid>) {
          WriteUuid(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          WriteString(out, v);
        } else if constexpr (std::is_same_v<T, std::int8_t>) {
          WriteUInt8(out, static_cast<std::uint8_t>(v));
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
          WriteUInt32(out, v);
        } else {
          WriteFloat64(out, v);
        }
      },
      value);
}

void AppendQuotedName(std::string& out, std::string_view name) {
  out += '"';
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// Bytes per value of the fixed-width types the server may send in a block;
// 0 for types we cannot step over.
std::size_t FixedWidth(std::string_view type) {
  struct Width {
    std::string_view name;
    std::size_t bytes;
  };
  static constexpr Width kWidths[] = {
      {"UInt8", 1},  {"Int8", 1},    {"UInt16", 2},  {"Int16", 2},    {"Date", 2},
      {"UInt32", 4}, {"Int32", 4},   {"Float32", 4}, {"DateTime", 4}, {"UInt64", 8},
      {"Int64", 8},  {"Float64", 8}, {"UUID", 16},
  };
  for (const auto& w : kWidths) {
    if (w.name == type) return w.bytes;
  }
  if (type.starts_with("Enum8(")) return 1;
  if (type.starts_with("Enum16(")) return 2;
  if (type.starts_with("FixedString(") && type.ends_with(")")) {
    std::size_t n = 0;
    for (char c : type.substr(12, type.size() - 13)) {
      if (c < '0' || c > '9') return 0;
      n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n;
  }
  return 0;
}

enum class Step { kOk, kShort, kBad };

// Reads a block (after the packet type and table name) and keeps its column
// names and types; the values are stepped over.
Step ReadBlock(Reader& in, std::uint64_t revision, ServerPacket& packet, std::string& error) {
  if (revision >= kRevisionBlockInfo) {
    for (;;) {
      std::uint64_t field = 0;
      if (!in.VarUInt(field)) return Step::kShort;
      if (field == 0) break;
      if (field == 1) {
        std::uint8_t overflows = 0;
        if (!in.UInt8(overflows)) return Step::kShort;
      } else if (field == 2) {
        std::int32_t bucket = 0;
        if (!in.Int32(bucket)) return Step::kShort;
      } else {
        error = "unknown block info field " + std::to_string(field);
        return Step::kBad;
      }
    }
  }
  std::uint64_t columns = 0;
  std::uint64_t rows = 0;
  if (!in.VarUInt(columns) || !in.VarUInt(rows)) return Step::kShort;
  packet.rows = rows;
  for (std::uint64_t i = 0; i < columns; ++i) {
    std::string name;
    std::string type;
    if (!in.String(name) || !in.String(type)) return Step::kShort;
    if (rows > 0) {
      if (type == "String") {
        for (std::uint64_t r = 0; r < rows; ++r) {
          std::uint64_t length = 0;
          if (!in.VarUInt(length) || !in.Skip(length)) return Step::kShort;
        }
      } else if (std::size_t width = FixedWidth(type); width > 0) {
        if (rows > SIZE_MAX / width) {
          error = "block too large";
          return Step::kBad;
        }
        if (!in.Skip(rows * width)) return Step::kShort;
      } else {
        error = "cannot read column type " + type + " in a server block";
        return Step::kBad;
      }
    }
    packet.columns.emplace_back(std::move(name), std::move(type));
  }
  return Step::kOk;
}

Step ReadException(Reader& in, std::string& text) {
  for (bool first = true;; first = false) {
    std::int32_t code = 0;
    std::string name, message, stack;
    std::uint8_t nested = 0;
    if (!in.Int32(code) || !in.String(name) || !in.String(message) || !in.String(stack) ||
        !in.UInt8(nested)) {
      return Step::kShort;
    }
    if (!first) text += "; ";
    text += "code: " + std::to_string(code) + ", message: ";
    if (name != "DB::Exception") text += name + ": ";
    text += message;
    if (!nested) return Step::kOk;
  }
}

}  // namespace

std::string_view TypeName(ColumnType type) {
  switch (type) {
    case ColumnType::kDateTime:
      return "DateTime";
    case ColumnType::kUuid:
      return "UUID";
    case ColumnType::kString:
      return "String";
    case ColumnType::kInt8:
      return "Int8";
    case ColumnType::kUInt32:
      return "UInt32";
    case ColumnType::kFloat64:
      return "Float64";
  }
  return "";
}

void WriteVarUInt(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

void WriteString(std::string& out, std::string_view text) {
  WriteVarUInt(out, text.size());
  out.append(text);
}

void WriteUInt8(std::string& out, std::uint8_t value) { out += static_cast<char>(value); }

void WriteInt32(std::string& out, std::int32_t value) { WriteUInt32(out, static_cast<std::uint32_t>(value)); }

void WriteUInt32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

void WriteUInt64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

void WriteUuid(std::string& out, const Uuid& value) {
  // Two 64-bit halves, each little-endian: the bytes of each half reversed.
  for (int i = 7; i >= 0; --i) out += static_cast<char>(value.bytes[i]);
  for (int i = 15; i >= 8; --i) out += static_cast<char>(value.bytes[i]);
}

void WriteFloat64(std::string& out, double value) { WriteUInt64(out, std::bit_cast<std::uint64_t>(value)); }

bool Reader::VarUInt(std::uint64_t& value) {
  std::uint64_t result = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    if (pos_ + i >= data_.size()) return false;
    const auto byte = static_cast<std::uint8_t>(data_[pos_ + i]);
    result |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    if (!(byte & 0x80)) {
      pos_ += i + 1;
      value = result;
      return true;
    }
  }
  // Ten bytes hold any 64-bit value; a longer run is garbage. Treat it as
  // a value that cannot fit anything we read, so the caller stops.
  pos_ += 10;
  value = UINT64_MAX;
  return true;
}

bool Reader::String(std::string& text) {
  const std::size_t start = pos_;
  std::uint64_t length = 0;
  if (!VarUInt(length) || length > data_.size() - pos_) {
    pos_ = start;
    return false;
  }
  text.assign(data_.substr(pos_, length));
  pos_ += length;
  return true;
}

bool Reader::UInt8(std::uint8_t& value) {
  if (pos_ >= data_.size()) return false;
  value = static_cast<std::uint8_t>(data_[pos_++]);
  return true;
}

bool Reader::Int32(std::int32_t& value) {
  if (data_.size() - pos_ < 4) return false;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(data_[pos_ + i])) << (8 * i);
  pos_ += 4;
  value = static_cast<std::int32_t>(v);
  return true;
}

bool Reader::Skip(std::size_t bytes) {
  if (bytes > data_.size() - pos_) return false;
  pos_ += bytes;
  return true;
}

std::string EncodeHello(const ClientHello& hello) {
  std::string out;
  WriteVarUInt(out, kHello);
  WriteString(out, hello.client_name);
  WriteVarUInt(out, hello.version_major);
  WriteVarUInt(out, hello.version_minor);
  WriteVarUInt(out, hello.revision);
  WriteString(out, hello.database);
  WriteString(out, hello.user);
  WriteString(out, hello.password);
  return out;
}

std::string EncodePing() {
  std::string out;
  WriteVarUInt(out, kPing);
  return out;
}

std::string EncodeQuery(std::string_view query, std::uint64_t revision, const ClientHello& client) {
  std::string out;
  WriteVarUInt(out, kQuery);
  WriteString(out, "");  // query id: let the server draw one
  if (revision >= kRevisionClientInfo) {
    WriteUInt8(out, kQueryKindInitial);
    WriteString(out, "");           // initial user
    WriteString(out, "");           // initial query id
    WriteString(out, "0.0.0.0:0");  // initial address
    WriteUInt8(out, kInterfaceTcp);
    WriteString(out, "");  // OS user
    WriteString(out, "");  // client host name
    WriteString(out, client.client_name);
    WriteVarUInt(out, client.version_major);
    WriteVarUInt(out, client.version_minor);
    WriteVarUInt(out, client.revision);
    if (revision >= kRevisionQuotaKey) WriteString(out, "");
    if (revision >= kRevisionVersionPatch) WriteVarUInt(out, 0);
  }
  WriteString(out, "");  // end of settings (none sent)
  WriteVarUInt(out, kStageComplete);
  WriteVarUInt(out, 0);  // no compression
  WriteString(out, query);
  return out;
}

Status EncodeDataBlock(const std::vector<ColumnSpec>& columns, const std::vector<Row>& rows,
                       std::uint64_t revision, std::string& out) {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].size() != columns.size()) {
      return Status::Fail("row " + std::to_string(r) + " has " + std::to_string(rows[r].size()) +
                          " values for " + std::to_string(columns.size()) + " columns");
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (rows[r][c].index() != static_cast<std::size_t>(columns[c].type)) {
        return Status::Fail("row " + std::to_string(r) + ": value of column " + columns[c].name + " is not " +
                            std::string(TypeName(columns[c].type)));
      }
    }
  }
  std::string block;
  WriteDataHeader(block, revision);
  WriteVarUInt(block, columns.size());
  WriteVarUInt(block, rows.size());
  for (std::size_t c = 0; c < columns.size(); ++c) {
    WriteString(block, columns[c].name);
    WriteString(block, TypeName(columns[c].type));
    for (const Row& row : rows) WriteCell(block, row[c]);
  }
  out += block;
  return Status::Ok();
}

std::string EncodeEmptyBlock(std::uint64_t revision) {
  std::string out;
  WriteDataHeader(out, revision);
  WriteVarUInt(out, 0);  // columns
  WriteVarUInt(out, 0);  // rows
  return out;
}

std::string InsertQuery(std::string_view table, const std::vector<ColumnSpec>& columns) {
  std::string out = "INSERT INTO ";
  AppendQuotedName(out, table);
  out += " (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ',';
    AppendQuotedName(out, columns[i].name);
  }
  out += ") VALUES";
  return out;
}

ParseResult ParseServerPacket(std::string_view data, std::uint64_t revision) {
  ParseResult result;
  Reader in(data);
  std::uint64_t type = 0;
  if (!in.VarUInt(type)) return result;
  ServerPacket& packet = result.packet;
  packet.type = static_cast<ServerPacketType>(type);
  Step step = Step::kOk;
  switch (packet.type) {
    case ServerPacketType::kHello: {
      ServerHello& h = packet.hello;
      if (!in.String(h.name) || !in.VarUInt(h.version_major) || !in.VarUInt(h.version_minor) ||
          !in.VarUInt(h.revision)) {
        return result;
      }
      if (h.revision >= kRevisionServerTimezone && !in.String(h.timezone)) return result;
      if (h.revision >= kRevisionDisplayName && !in.String(h.display_name)) return result;
      if (h.revision >= kRevisionVersionPatch && !in.VarUInt(h.version_patch)) return result;
      break;
    }
    case ServerPacketType::kData:
    case ServerPacketType::kTotals:
    case ServerPacketType::kExtremes:
    case ServerPacketType::kLog: {
      std::string table;
      if (revision >= kRevisionTemporaryTables && !in.String(table)) return result;
      step = ReadBlock(in, revision, packet, result.error);
      break;
    }
    case ServerPacketType::kException:
      step = ReadException(in, packet.exception);
      break;
    case ServerPacketType::kProgress: {
      std::uint64_t n = 0;
      int fields = 2;
      if (revision >= kRevisionTotalRowsInProgress) ++fields;
      if (revision >= kRevisionClientWriteInfo) fields += 2;
      for (int i = 0; i < fields; ++i) {
        if (!in.VarUInt(n)) return result;
      }
      break;
    }
    case ServerPacketType::kProfileInfo: {
      std::uint64_t n = 0;
      std::uint8_t flag = 0;
      if (!in.VarUInt(n) || !in.VarUInt(n) || !in.VarUInt(n) || !in.UInt8(flag) || !in.VarUInt(n) ||
          !in.UInt8(flag)) {
        return result;
      }
      break;
    }
    case ServerPacketType::kTableColumns: {
      std::string table, description;
      if (!in.String(table) || !in.String(description)) return result;
      break;
    }
    case ServerPacketType::kPong:
    case ServerPacketType::kEndOfStream:
      break;
    default:
      result.state = ParseState::kMalformed;
      result.error = "unexpected packet type " + std::to_string(type) + " from server";
      return result;
  }
  if (step == Step::kShort) return result;
  if (step == Step::kBad) {
    result.state = ParseState::kMalformed;
    return result;
  }
  result.state = ParseState::kComplete;
  result.consumed = in.consumed();
  return result;
}

}  // namespace net::clickhouse
