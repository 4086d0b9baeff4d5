/*
 * Pins the byte layout of the ClickHouse native protocol in both directions, without a server.
 * What the client sends is compared with byte strings written out by hand. What a server would
 * send is put together with the same Write functions and given to ParseServerPacket whole, cut
 * short, or followed by another packet. Those packets therefore rely on the primitive writers
 * being right, which the first tests check separately.
 */
#include "net/clickhouse_wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace net::clickhouse {
namespace {

// Takes ints so that values such as 0xff can be listed without a cast; each one is cut down to a
// single byte.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Comparing hex text makes a failed expectation readable, where raw bytes would be unprintable.
std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  // The bytes are read as unsigned; with a signed char, a byte above 0x7f would give a negative
  // index into kDigits.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// All sixteen bytes differ, so any mistake in their order changes the result.
const Uuid kSampleUuid = {
    {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};

// Each byte carries seven bits, lowest first, and its top bit says that more follow. 300 is 2 *
// 128 + 44: the first byte is 44 with the top bit set, 0xac, and the second is 2. The cases sit on
// the edges: 127 is the last value in one byte, 128 the first in two, and the 64-bit maximum takes
// ten.
TEST(ClickhouseWire, VarUIntRoundTrips) {
  struct Case {
    std::uint64_t value;
    std::string bytes;
  };
  const Case cases[] = {
      {0, Bytes({0x00})},
      {1, Bytes({0x01})},
      {127, Bytes({0x7f})},
      {128, Bytes({0x80, 0x01})},
      {300, Bytes({0xac, 0x02})},
      {54412, Bytes({0x8c, 0xa9, 0x03})},
      {std::numeric_limits<std::uint64_t>::max(),
       Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
  };
  for (const auto& c : cases) {
    std::string out;
    WriteVarUInt(out, c.value);
    EXPECT_EQ(Hex(out), Hex(c.bytes)) << c.value;
    Reader in(out);
    std::uint64_t back = 0;
    ASSERT_TRUE(in.VarUInt(back));
    EXPECT_EQ(back, c.value);
    EXPECT_EQ(in.consumed(), out.size());
    // Any strict prefix is incomplete, not a wrong value.
    Reader partial(std::string_view(out).substr(0, out.size() - 1));
    // Failing here is what lets a caller wait for more input. For the one-byte values the prefix
    // is empty, so empty input is covered too.
    EXPECT_FALSE(partial.VarUInt(back));
  }
}

// Each half of eight bytes is reversed on its own, and the halves keep their places: the first
// half 00 to 77 is sent as 77 to 00. Reversing all sixteen bytes would be wrong.
TEST(ClickhouseWire, UuidTravelsAsTwoLittleEndianHalves) {
  std::string out;
  WriteUuid(out, kSampleUuid);
  EXPECT_EQ(Hex(out), "77 66 55 44 33 22 11 00 ff ee dd cc bb aa 99 88");
}

// Values travel by column, not by row: after a column's name and type come the values of both
// rows, then the next column starts.
TEST(ClickhouseWire, DataBlockLayoutForEveryColumnType) {
  const std::vector<ColumnSpec> columns = {
      {"d", ColumnType::kDateTime}, {"u", ColumnType::kUuid},   {"s", ColumnType::kString},
      {"i", ColumnType::kInt8},     {"n", ColumnType::kUInt32}, {"f", ColumnType::kFloat64},
  };
  // Values chosen to expose mistakes: 0x01020304 shows the byte order, -2 must become 0xfe, the
  // empty string is a lone zero length, and -0.0 differs from 0.0 only in its sign bit, the final
  // 0x80.
  const std::vector<Row> rows = {
      {DateTime{0x01020304}, kSampleUuid, std::string("ab"), std::int8_t{-2}, std::uint32_t{0xa0b0c0d0}, 1.5},
      {DateTime{1}, Uuid{}, std::string(), std::int8_t{127}, std::uint32_t{0}, -0.0},
  };
  std::string out;
  ASSERT_TRUE(EncodeDataBlock(columns, rows, kClientRevision, out).ok());
  const std::string expected =
      Bytes({0x02, 0x00,                                      // Data, no external table name
             0x01, 0x00, 0x02, 0xff, 0xff, 0xff, 0xff, 0x00,  // block info
             0x06, 0x02}) +                                   // 6 columns, 2 rows
      Bytes({0x01, 'd', 0x08}) +
      "DateTime" + Bytes({0x04, 0x03, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00}) + Bytes({0x01, 'u', 0x04}) +
      "UUID" +
      Bytes(
          {0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88}) +
      std::string(16, '\0') + Bytes({0x01, 's', 0x06}) + "String" + Bytes({0x02, 'a', 'b', 0x00}) +
      Bytes({0x01, 'i', 0x04}) + "Int8" + Bytes({0xfe, 0x7f}) + Bytes({0x01, 'n', 0x06}) + "UInt32" +
      Bytes({0xd0, 0xc0, 0xb0, 0xa0, 0x00, 0x00, 0x00, 0x00}) + Bytes({0x01, 'f', 0x07}) + "Float64" +
      Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf8, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80});
  EXPECT_EQ(Hex(out), Hex(expected));
  // An empty block has the same beginning as a full one, followed by zero columns and zero rows.
  EXPECT_EQ(Hex(EncodeEmptyBlock(kClientRevision)),
            Hex(Bytes({0x02, 0x00, 0x01, 0x00, 0x02, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00})));
}

// A refused block must leave the output as it was, because a half-written block would corrupt
// whatever is already in the buffer. The last case matters most: its first row is good, so the
// error only appears in the second.
TEST(ClickhouseWire, DataBlockRejectsRowsThatDoNotFitTheColumns) {
  const std::vector<ColumnSpec> columns = {{"a", ColumnType::kUuid}, {"b", ColumnType::kInt8}};
  const std::vector<std::vector<Row>> bad = {
      {{Uuid{}}},                                                      // too few values
      {{Uuid{}, std::int8_t{1}, std::int8_t{2}}},                      // too many
      {{Uuid{}, std::uint32_t{1}}},                                    // UInt32 where Int8 belongs
      {{Uuid{}, std::int8_t{1}}, {std::string("x"), std::int8_t{1}}},  // second row wrong
  };
  for (const auto& rows : bad) {
    std::string out = "keep";
    EXPECT_FALSE(EncodeDataBlock(columns, rows, kClientRevision, out).ok());
    EXPECT_EQ(out, "keep");
  }
}

// "5sView" starts with a digit and would not be a valid identifier without quotes.
TEST(ClickhouseWire, InsertQueryQuotesEveryName) {
  const std::vector<ColumnSpec> columns = {{"date_time", ColumnType::kDateTime},
                                           {"5sView", ColumnType::kUInt32}};
  EXPECT_EQ(InsertQuery("tv_data_bkt_event", columns),
            "INSERT INTO \"tv_data_bkt_event\" (\"date_time\",\"5sView\") VALUES");
  // A quote and a backslash inside a name each get a backslash in front, so a"b\c is written as
  // a\"b\\c. An empty column list still gives a pair of brackets.
  EXPECT_EQ(InsertQuery("a\"b\\c", {}), "INSERT INTO \"a\\\"b\\\\c\" () VALUES");
}

// Strings are sent as a length and their bytes, numbers as variable-length integers. The revision
// is not set on the hello here but is still written, as 8c a9 03, which is 54412: 12 + 41 * 128 +
// 3 * 16384.
TEST(ClickhouseWire, HelloAndQueryLayout) {
  ClientHello hello;
  hello.client_name = "c";
  hello.version_major = 1;
  hello.version_minor = 2;
  hello.database = "db";
  hello.user = "u";
  hello.password = "p";
  EXPECT_EQ(
      Hex(EncodeHello(hello)),
      Hex(Bytes({0x00, 0x01, 'c', 0x01, 0x02, 0x8c, 0xa9, 0x03, 0x02, 'd', 'b', 0x01, 'u', 0x01, 'p'})));
  EXPECT_EQ(Hex(EncodePing()), "04");

  const std::string expected =
      Bytes({0x01, 0x00,        // Query, empty query id
             0x01, 0x00, 0x00,  // initial query, no initial user or query id
             0x09}) +
      "0.0.0.0:0" +                                    // initial address
      Bytes({0x01, 0x00, 0x00,                         // TCP, no OS user or host name
             0x01, 'c', 0x01, 0x02, 0x8c, 0xa9, 0x03,  // client name, version, revision
             0x00,                                     // quota key
             0x00,                                     // version patch
             0x00,                                     // no settings
             0x02, 0x00,                               // stage Complete, no compression
             0x01, 'Q'});
  // The query text comes last, after the client details, which repeat the name, version and
  // revision already sent in the hello.
  EXPECT_EQ(Hex(EncodeQuery("Q", kClientRevision, hello)), Hex(expected));
}

// The first number is the packet type. The fields have no tags, so the parser depends entirely on
// their order: name, major and minor version, revision, time zone, display name, patch.
std::string ServerHelloBytes() {
  std::string out;
  WriteVarUInt(out, 0);
  WriteString(out, "ClickHouse");
  WriteVarUInt(out, 18);
  WriteVarUInt(out, 16);
  WriteVarUInt(out, 54412);
  WriteString(out, "Etc/UTC");
  WriteString(out, "box");
  WriteVarUInt(out, 1);
  return out;
}

// Two columns and no rows, so each name and type is followed directly by the next column. Such a
// block tells the client the columns of the table.
std::string HeaderBlockBytes() {
  std::string out;
  WriteVarUInt(out, 1);
  WriteString(out, "");
  out += Bytes({0x01, 0x00, 0x02, 0xff, 0xff, 0xff, 0xff, 0x00});
  WriteVarUInt(out, 2);
  WriteVarUInt(out, 0);
  WriteString(out, "date_time");
  WriteString(out, "DateTime");
  WriteString(out, "request_id");
  WriteString(out, "UUID");
  return out;
}

// Two exceptions, one nested in the other. The byte after each stack trace says whether another
// follows: 1 after the first, 0 after the second.
std::string ExceptionBytes() {
  std::string out;
  WriteVarUInt(out, 2);
  WriteInt32(out, 60);
  WriteString(out, "DB::Exception");
  WriteString(out, "Table default.nope doesn't exist.");
  WriteString(out, "stack...");
  WriteUInt8(out, 1);
  WriteInt32(out, 1000);
  WriteString(out, "Poco::Exception");
  WriteString(out, "inner");
  WriteString(out, "");
  WriteUInt8(out, 0);
  return out;
}

TEST(ClickhouseWire, ParsesServerPacketsAndWaitsForTheirLastByte) {
  struct Case {
    std::string name;
    std::string bytes;
    ServerPacketType type;
  };
  std::string progress;
  WriteVarUInt(progress, 3);
  // 1000 to 1002 each take two bytes, so the cuts below also fall inside a number and not only
  // between numbers.
  for (int i = 0; i < 3; ++i) WriteVarUInt(progress, 1000 + i);
  std::string table_columns;
  WriteVarUInt(table_columns, 11);
  WriteString(table_columns, "");
  WriteString(table_columns, "columns format version: 1\n");
  const Case cases[] = {
      {"hello", ServerHelloBytes(), ServerPacketType::kHello},
      {"header", HeaderBlockBytes(), ServerPacketType::kData},
      {"exception", ExceptionBytes(), ServerPacketType::kException},
      {"progress", progress, ServerPacketType::kProgress},
      {"table columns", table_columns, ServerPacketType::kTableColumns},
      {"pong", Bytes({0x04}), ServerPacketType::kPong},
      {"end", Bytes({0x05}), ServerPacketType::kEndOfStream},
  };
  for (const auto& c : cases) {
    // Starts at 0, so empty input also counts as incomplete. A cut packet must never be reported
    // as malformed, or a slow connection would look like a protocol error.
    for (std::size_t n = 0; n < c.bytes.size(); ++n) {
      EXPECT_EQ(ParseServerPacket(c.bytes.substr(0, n), kClientRevision).state, ParseState::kIncomplete)
          << c.name << " cut at " << n;
    }
    // A following packet is left for the next call.
    const ParseResult r = ParseServerPacket(c.bytes + Bytes({0x05}), kClientRevision);
    ASSERT_EQ(r.state, ParseState::kComplete) << c.name;
    // The extra 0x05 is a complete packet in itself. Consuming it here would lose the end of the
    // stream.
    EXPECT_EQ(r.consumed, c.bytes.size()) << c.name;
    EXPECT_EQ(r.packet.type, c.type) << c.name;
  }

  const ParseResult hello = ParseServerPacket(ServerHelloBytes(), kClientRevision);
  EXPECT_EQ(hello.packet.hello.name, "ClickHouse");
  EXPECT_EQ(hello.packet.hello.revision, 54412u);
  EXPECT_EQ(hello.packet.hello.timezone, "Etc/UTC");
  EXPECT_EQ(hello.packet.hello.display_name, "box");

  const ParseResult header = ParseServerPacket(HeaderBlockBytes(), kClientRevision);
  // Columns are kept as pairs of name and type.
  ASSERT_EQ(header.packet.columns.size(), 2u);
  EXPECT_EQ(header.packet.columns[1].first, "request_id");
  EXPECT_EQ(header.packet.columns[1].second, "UUID");

  // The chain is joined outermost first, and the stack trace is left out. The inner exception
  // shows its class name, Poco::Exception, while DB::Exception is dropped from the outer one.
  EXPECT_EQ(
      ParseServerPacket(ExceptionBytes(), kClientRevision).packet.exception,
      "code: 60, message: Table default.nope doesn't exist.; code: 1000, message: Poco::Exception: inner");
}

TEST(ClickhouseWire, StepsOverBlockValuesItCanSizeAndRefusesOthers) {
  // Builds a packet with one column and two rows around the given type and raw values.
  auto block = [](const std::string& type, const std::string& values) {
    std::string out;
    WriteVarUInt(out, 10);  // Log packets carry rows
    WriteString(out, "");
    out += Bytes({0x00});  // block info without fields
    WriteVarUInt(out, 1);
    WriteVarUInt(out, 2);
    WriteString(out, "c");
    WriteString(out, type);
    return out + values;
  };
  // The strings "x" and "yz" differ in length, so the parser has to read each length to find the
  // end.
  const std::string strings = block("String", Bytes({0x01, 'x', 0x02, 'y', 'z'}));
  ParseResult r = ParseServerPacket(strings, kClientRevision);
  ASSERT_EQ(r.state, ParseState::kComplete);
  EXPECT_EQ(r.consumed, strings.size());
  EXPECT_EQ(r.packet.rows, 2u);

  // Two UInt64 values take 2 * 8 = 16 bytes, so the parser can step over them from the row count
  // alone.
  const std::string numbers = block("UInt64", std::string(16, '\1'));
  EXPECT_EQ(ParseServerPacket(numbers, kClientRevision).consumed, numbers.size());
  EXPECT_EQ(ParseServerPacket(numbers.substr(0, numbers.size() - 1), kClientRevision).state,
            ParseState::kIncomplete);

  // The size of an array's values is not worked out, so the parser cannot tell where the next
  // packet begins. It answers malformed, not incomplete, since waiting for more bytes would not
  // help.
  EXPECT_EQ(ParseServerPacket(block("Array(UInt8)", std::string(20, '\0')), kClientRevision).state,
            ParseState::kMalformed);
  // An unknown packet type is refused at once, for the same reason.
  EXPECT_EQ(ParseServerPacket(Bytes({0x2a}), kClientRevision).state, ParseState::kMalformed);
}

}  // namespace
}  // namespace net::clickhouse
