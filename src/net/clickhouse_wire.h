#pragma once

// The byte layout of ClickHouse's native TCP protocol, as far as this server
// speaks it: the handshake, ping, one INSERT with an uncompressed data block,
// and the packets the server answers with. Pure functions over byte strings;
// the socket side lives in clickhouse_client.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/uuid.h"

namespace net::clickhouse {

// The protocol revision we speak (the one of the 18.16 servers we run
// against). The revision used on a connection is the smaller of ours and the
// server's.
inline constexpr std::uint64_t kClientRevision = 54412;

// Outcome of an operation that can fail: empty `error` means success.
struct Status {
  std::string error;
  bool ok() const { return error.empty(); }
  static Status Ok() { return {}; }
  static Status Fail(std::string text) { return {std::move(text)}; }
};

// UUID columns carry the shared UUID value (bytes in text order).
using Uuid = common::Uuid;

// Seconds since the Unix epoch, for DateTime columns.
struct DateTime {
  std::uint32_t seconds = 0;
  bool operator==(const DateTime&) const = default;
};

enum class ColumnType { kDateTime, kUuid, kString, kInt8, kUInt32, kFloat64 };

// The server's name of the type ("DateTime", "UUID", ...).
std::string_view TypeName(ColumnType type);

// One cell. The alternative must match the column's type (same order as
// ColumnType).
using Value = std::variant<DateTime, Uuid, std::string, std::int8_t, std::uint32_t, double>;
using Row = std::vector<Value>;

struct ColumnSpec {
  std::string name;
  ColumnType type;
};

// Primitive writers: unsigned LEB128 varints, length-prefixed strings and
// little-endian fixed-width integers.
void WriteVarUInt(std::string& out, std::uint64_t value);
void WriteString(std::string& out, std::string_view text);
void WriteUInt8(std::string& out, std::uint8_t value);
void WriteInt32(std::string& out, std::int32_t value);
void WriteUInt32(std::string& out, std::uint32_t value);
void WriteUInt64(std::string& out, std::uint64_t value);
void WriteUuid(std::string& out, const Uuid& value);
void WriteFloat64(std::string& out, double value);

// Reads primitives from a byte string. Every read returns false, and leaves
// the output untouched, when the data ends before the value does.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool VarUInt(std::uint64_t& value);
  bool String(std::string& text);
  bool UInt8(std::uint8_t& value);
  bool Int32(std::int32_t& value);
  bool Skip(std::size_t bytes);
  std::size_t consumed() const { return pos_; }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

struct ClientHello {
  std::string client_name;
  std::uint64_t version_major = 0;
  std::uint64_t version_minor = 0;
  std::uint64_t revision = kClientRevision;
  std::string database;
  std::string user;
  std::string password;
};

// Client packets, each a complete byte string ready to send.
std::string EncodeHello(const ClientHello& hello);
std::string EncodePing();
// A query to run to completion, uncompressed, with no settings. The client
// name and version travel in the query's client information.
std::string EncodeQuery(std::string_view query, std::uint64_t revision, const ClientHello& client);
// A Data packet holding `rows` under `columns`. Fails (and leaves `out`
// unchanged) when a row's width or a cell's type does not match the columns.
Status EncodeDataBlock(const std::vector<ColumnSpec>& columns, const std::vector<Row>& rows,
                       std::uint64_t revision, std::string& out);
// The empty Data packet that ends a stream of blocks.
std::string EncodeEmptyBlock(std::uint64_t revision);

// INSERT INTO "table" ("a","b") VALUES -- names in double quotes, with '"'
// and '\' inside a name escaped by a backslash.
std::string InsertQuery(std::string_view table, const std::vector<ColumnSpec>& columns);

enum class ServerPacketType : std::uint64_t {
  kHello = 0,
  kData = 1,
  kException = 2,
  kProgress = 3,
  kPong = 4,
  kEndOfStream = 5,
  kProfileInfo = 6,
  kTotals = 7,
  kExtremes = 8,
  kTablesStatusResponse = 9,
  kLog = 10,
  kTableColumns = 11,
};

struct ServerHello {
  std::string name;
  std::uint64_t version_major = 0;
  std::uint64_t version_minor = 0;
  std::uint64_t revision = 0;
  std::string timezone;
  std::string display_name;
  std::uint64_t version_patch = 0;
};

struct ServerPacket {
  ServerPacketType type = ServerPacketType::kEndOfStream;
  ServerHello hello;                                         // kHello
  std::string exception;                                     // kException, as one line
  std::vector<std::pair<std::string, std::string>> columns;  // blocks: name and type
  std::uint64_t rows = 0;                                    // blocks
};

enum class ParseState { kComplete, kIncomplete, kMalformed };

struct ParseResult {
  ParseState state = ParseState::kIncomplete;
  std::size_t consumed = 0;  // bytes of the packet, when complete
  ServerPacket packet;
  std::string error;  // when malformed
};

// Parses the server packet at the start of `data`. kIncomplete asks for more
// bytes; kMalformed means the stream cannot be read on (unknown packet, a
// column type whose data we cannot skip).
ParseResult ParseServerPacket(std::string_view data, std::uint64_t revision);

}  // namespace net::clickhouse
