#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "common/json_binding.h"
#include "records.h"

namespace {

std::string Json(const auto& value) {
  common::JsonText encoded = common::EncodeJson(value);
  EXPECT_EQ(encoded.error, "");
  return encoded.text;
}

TEST(EncodeJson, DeclaredOrderAndEveryMemberWithoutOmitEmpty) {
  jsontest::Sample s;
  s.Name = "n";
  s.Count = -3;
  s.Price = 2.5;
  s.Internal = "hash only";
  EXPECT_EQ(
      Json(s),
      R"({"name":"n","Name":"","count":-3,"small":0,"tiny":0,"price":2.5,"enabled":false,)"
      R"("capping":{"count":0,"interval":""},"days":null,"os":null,"labels":{},"any":null,"extra":null})");
}

TEST(EncodeJson, OmitEmptyLeavesOutEmptyMembersButNeverRecords) {
  jsontest::Bid empty;
  EXPECT_EQ(Json(empty), R"({"ext":{"syncurls":null}})");

  jsontest::Bid b;
  b.ID = "1";
  b.Price = 0.1;
  b.Adomain = {"a.com"};
  b.H = 250;
  b.Secure = true;
  b.Cap = jsontest::Capping{};
  b.Meta = common::JsonValue(common::JsonValue::Object{});
  b.Ext.Btype = 2;
  EXPECT_EQ(Json(b), R"({"id":"1","price":0.1,"adomain":["a.com"],"h":250,"secure":true,)"
                     R"("cap":{"count":0,"interval":""},"meta":{},"ext":{"syncurls":null,"btype":2}})");
}

TEST(EncodeJson, AbsentListIsNullPresentEmptyListIsBrackets) {
  jsontest::Ext ext;
  EXPECT_EQ(Json(ext), R"({"syncurls":null})");
  ext.Syncurls.MarkPresent();
  EXPECT_EQ(Json(ext), R"({"syncurls":[]})");
  ext.Syncurls.Reset();
  EXPECT_EQ(Json(ext), R"({"syncurls":null})");

  // A document's [] survives a round trip, its null too.
  jsontest::Ext decoded;
  ASSERT_EQ(common::DecodeJson(R"({"syncurls":[]})", decoded), "");
  EXPECT_EQ(Json(decoded), R"({"syncurls":[]})");
  ASSERT_EQ(common::DecodeJson(R"({"syncurls":null})", decoded), "");
  EXPECT_EQ(Json(decoded), R"({"syncurls":null})");

  // A plain std::vector has no "present but empty".
  EXPECT_EQ(Json(std::vector<int>{}), "null");
  EXPECT_EQ(Json(std::vector<bool>{true, false}), "[true,false]");
}

TEST(EncodeJson, EscapesMarkupCharactersAndLineSeparators) {
  struct Case {
    std::string text;
    const char* json;
  };
  const Case cases[] = {
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"a\\b/c", R"("a\\b/c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"bad\xff\xc3", R"("bad\ufffd\ufffd")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Json(c.text), c.json) << c.json;
}

TEST(EncodeJson, FloatsInShortestFormWithExponentOnlyAtTheExtremes) {
  struct Case {
    double value;
    const char* json;
  };
  const Case cases[] = {
      {1e-7, "1e-7"},
      {1e21, "1e+21"},
      {0.1, "0.1"},
      {100, "100"},
      {2.5, "2.5"},
      {0.000001, "0.000001"},
      {1e20, "100000000000000000000"},
      {-0.0, "-0"},
      {1.5e-10, "1.5e-10"},
      {12345678901234567890.0, "12345678901234567000"},
  };
  for (const Case& c : cases) EXPECT_EQ(Json(c.value), c.json) << c.json;
}

TEST(EncodeJson, NonFiniteFloatFailsTheWholeEncoding) {
  jsontest::Bid b;
  b.ID = "x";
  b.Price = std::numeric_limits<double>::quiet_NaN();
  common::JsonText encoded = common::EncodeJson(b);
  EXPECT_EQ(encoded.text, "");
  EXPECT_EQ(encoded.error, "json: unsupported value: NaN");
  EXPECT_EQ(common::EncodeJson(common::JsonValue(std::numeric_limits<double>::infinity())).error,
            "json: unsupported value: +Inf");
}

TEST(EncodeJson, MapsAndGenericObjectsWriteSortedKeys) {
  EXPECT_EQ(Json(std::map<std::string, int>{{"b", 2}, {"a", 1}, {"B", 3}}), R"({"B":3,"a":1,"b":2})");

  // Posted bodies are stored back with sorted members and shortest numbers.
  common::JsonValue body;
  ASSERT_EQ(
      common::DecodeFirstJson(
          R"({"z":1.0,"b":{"y":[1e-7,12345678901234567890,0.30000000000000004,1E21]},"a":"<&>","e":{}})",
          body),
      "");
  EXPECT_EQ(
      Json(body),
      R"({"a":"\u003c\u0026\u003e","b":{"y":[1e-7,12345678901234567000,0.30000000000000004,1e+21]},"e":{},"z":1})");
  EXPECT_EQ(Json(common::JsonValue()), "null");
}

TEST(EncodeJson, GenericValuesBuiltInCode) {
  common::JsonValue entry;
  entry["priority"] = 2;
  entry["floorprice"] = 2.5;
  entry["bidder"] = "appnexus";
  entry["params"]["placementId"] = std::string("13144370");
  entry["list"] = common::JsonValue::Array{true, nullptr, "a&b"};
  EXPECT_EQ(Json(entry), R"({"bidder":"appnexus","floorprice":2.5,"list":[true,null,"a\u0026b"],)"
                         R"("params":{"placementId":"13144370"},"priority":2})");
}

TEST(EncodeJson, RoundTripKeepsRecordsIntact) {
  jsontest::Sample s;
  s.Name = "x<y";
  s.NameUpper = "U";
  s.Count = 9223372036854775807;
  s.Small = -5;
  s.Tiny = 200;
  s.Price = 0.769231;
  s.Enabled = true;
  s.Cap = {3, "day"};
  s.Days.push_back({1, true, {}});
  s.Os = {1, 2};
  s.Labels = {{"k", "v"}};
  s.Any = common::JsonValue::Array{1.5, "s"};
  s.Extra = jsontest::Capping{4, "hour"};
  std::string text = Json(s);
  jsontest::Sample back;
  ASSERT_EQ(common::DecodeJson(text, back), "");
  EXPECT_EQ(Json(back), text);
  EXPECT_EQ(back.Name, "x<y");
  EXPECT_EQ(back.Count, 9223372036854775807);
}

}  // namespace
