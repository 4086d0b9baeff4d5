#include <gtest/gtest.h>

#include <string>

#include "common/json_binding.h"
#include "records.h"

namespace {

using jsontest::Sample;

TEST(DecodeJson, ExactKeyWinsThenFirstMemberIgnoringCase) {
  Sample s;
  ASSERT_EQ(common::DecodeJson(R"({"Name":"upper","name":"lower"})", s), "");
  EXPECT_EQ(s.Name, "lower");
  EXPECT_EQ(s.NameUpper, "upper");

  // No exact match: the first declared member whose key matches ignoring case.
  Sample t;
  ASSERT_EQ(common::DecodeJson(R"({"NAME":"x","COUNT":3,"Capping":{"Count":4,"INTERVAL":"day"}})", t), "");
  EXPECT_EQ(t.Name, "x");
  EXPECT_EQ(t.NameUpper, "");
  EXPECT_EQ(t.Count, 3);
  EXPECT_EQ(t.Cap.Count, 4);
  EXPECT_EQ(t.Cap.Intervel, "day");
}

TEST(DecodeJson, WrongTypedMemberIsSkippedAndTheRestIsRead) {
  Sample s;
  s.Count = 7;
  std::string err = common::DecodeJson(
      R"({"count":"5","name":"x","enabled":1,"price":2.5,"capping":{"count":"3","interval":"week"},"os":[1,"x",3]})",
      s);
  // The first error in document order is the one reported.
  EXPECT_EQ(err, "json: cannot unmarshal string into field Sample.count of type int");
  EXPECT_EQ(s.Count, 7);
  EXPECT_EQ(s.Name, "x");
  EXPECT_FALSE(s.Enabled);
  EXPECT_EQ(s.Price, 2.5);
  EXPECT_EQ(s.Cap.Count, 0);
  EXPECT_EQ(s.Cap.Intervel, "week");
  EXPECT_EQ(s.Os, (std::vector<std::int64_t>{1, 0, 3}));
}

TEST(DecodeJson, TypeErrorTexts) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"capping":{"count":"x"}})",
       "json: cannot unmarshal string into field Capping.capping.count of type int"},
      {R"({"days":[{"allDay":"yes"}]})",
       "json: cannot unmarshal string into field DayWithHours.days.allDay of type bool"},
      {R"({"name":5})", "json: cannot unmarshal number into field Sample.name of type string"},
      {R"({"name":true})", "json: cannot unmarshal bool into field Sample.name of type string"},
      {R"({"capping":[1]})",
       "json: cannot unmarshal array into field Sample.capping of type Capping"},
      {R"({"os":{"a":1}})", "json: cannot unmarshal object into field Sample.os of type []int"},
      {R"({"labels":"x"})",
       "json: cannot unmarshal string into field Sample.labels of type map[string]string"},
      {R"({"extra":"x"})", "json: cannot unmarshal string into field Sample.extra of type Capping"},
      {R"([1])", "json: cannot unmarshal array into a value of type Sample"},
      {R"("text")", "json: cannot unmarshal string into a value of type Sample"},
  };
  for (const Case& c : cases) {
    Sample s;
    EXPECT_EQ(common::DecodeJson(c.json, s), c.error) << c.json;
  }
}

TEST(DecodeJson, IntegerMembersTakeOnlyIntegralNumbersInRange) {
  struct Case {
    const char* json;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"count":12})", ""},
      {R"({"count":-0})", ""},
      {R"({"count":9223372036854775807})", ""},
      {R"({"count":1.0})", "json: cannot unmarshal number 1.0 into field Sample.count of type int"},
      {R"({"count":1e2})", "json: cannot unmarshal number 1e2 into field Sample.count of type int"},
      {R"({"count":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field Sample.count of type int"},
      {R"({"small":2147483648})",
       "json: cannot unmarshal number 2147483648 into field Sample.small of type int32"},
      {R"({"tiny":256})", "json: cannot unmarshal number 256 into field Sample.tiny of type uint8"},
      {R"({"tiny":-1})", "json: cannot unmarshal number -1 into field Sample.tiny of type uint8"},
      {R"({"price":1e400})",
       "json: cannot unmarshal number 1e400 into field Sample.price of type float64"},
  };
  for (const Case& c : cases) {
    Sample s;
    s.Count = 99;
    s.Tiny = 9;
    std::string err = common::DecodeJson(c.json, s);
    EXPECT_EQ(err, c.error) << c.json;
    if (!err.empty()) {
      EXPECT_EQ(s.Count, 99) << c.json;
      EXPECT_EQ(s.Tiny, 9) << c.json;
    }
  }
  Sample s;
  ASSERT_EQ(common::DecodeJson(R"({"count":-42,"small":-2147483648,"tiny":255,"price":1e-7})", s), "");
  EXPECT_EQ(s.Count, -42);
  EXPECT_EQ(s.Small, -2147483648);
  EXPECT_EQ(s.Tiny, 255);
  EXPECT_EQ(s.Price, 1e-7);
}

TEST(DecodeJson, NullKeepsScalarsAndRecordsButEmptiesListsMapsAndValues) {
  Sample s;
  s.Name = "keep";
  s.Count = 5;
  s.Enabled = true;
  s.Cap.Count = 2;
  s.Os = {1, 2};
  s.Days.push_back({});
  s.Labels["a"] = "b";
  s.Any = common::JsonValue(1.0);
  s.Extra = jsontest::Capping{1, "x"};
  ASSERT_EQ(
      common::DecodeJson(
          R"({"name":null,"count":null,"enabled":null,"capping":null,"os":null,"days":null,"labels":null,"any":null,"extra":null})",
          s),
      "");
  EXPECT_EQ(s.Name, "keep");
  EXPECT_EQ(s.Count, 5);
  EXPECT_TRUE(s.Enabled);
  EXPECT_EQ(s.Cap.Count, 2);
  EXPECT_TRUE(s.Os.empty());
  EXPECT_TRUE(s.Days.IsNull());
  EXPECT_TRUE(s.Labels.empty());
  EXPECT_TRUE(s.Any.IsNull());
  EXPECT_FALSE(s.Extra.has_value());
}

TEST(DecodeJson, NestedRecordsListsMapsAndOptionals) {
  Sample s;
  ASSERT_EQ(common::DecodeJson(R"({
      "days": [{"day": 1, "allDay": true, "excludes": ["3", "4"]}, {"day": 2, "excludes": []}],
      "labels": {"b": "2", "a": "1"},
      "extra": {"count": 9},
      "any": {"k": [1, "two", null, false]},
      "unknown": {"deep": [1, 2, {"x": null}]},
      "internal": "not from JSON"
    })",
                               s),
            "");
  ASSERT_EQ(s.Days.size(), 2u);
  EXPECT_EQ(s.Days[0].Day, 1);
  EXPECT_TRUE(s.Days[0].AllDay);
  EXPECT_EQ(s.Days[0].Excludes, (std::vector<std::string>{"3", "4"}));
  EXPECT_TRUE(s.Days[1].Excludes.empty());
  EXPECT_FALSE(s.Days[1].Excludes.IsNull());
  EXPECT_EQ(s.Labels, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  ASSERT_TRUE(s.Extra.has_value());
  EXPECT_EQ(s.Extra->Count, 9);
  const common::JsonValue* k = s.Any.Find("k");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(*k, common::JsonValue(common::JsonValue::Array{1, "two", nullptr, false}));
  EXPECT_EQ(s.Internal, "");
}

TEST(DecodeJson, MembersNamedLikeTheirRecord) {
  jsontest::Player p;
  ASSERT_EQ(common::DecodeJson(R"({"MinHeight":5,"skip":{"SKIP":true,"skip_text":"Skip","skip_time":5}})", p),
            "");
  EXPECT_EQ(p.MinWidth, 5);
  EXPECT_TRUE(p.Skip.Skip);
  EXPECT_EQ(p.Skip.SkipTime, 5);
  EXPECT_EQ(common::EncodeJson(p).text,
            R"({"minHeight":5,"skip":{"skip":true,"skip_text":"Skip","skip_time":5}})");
  EXPECT_EQ(common::DecodeJson(R"({"skip":{"skip":"yes"}})", p),
            "json: cannot unmarshal string into field Skip.skip.skip of type bool");
}

TEST(DecodeJson, RecordExtendingASharedOneReadsAndWritesItsFields) {
  jsontest::Extended r;
  EXPECT_EQ(common::DecodeJson(R"({"token":"t1","count":3,"flag":true})", r), "");
  EXPECT_EQ(r.Token, "t1");
  EXPECT_EQ(r.Count, 3);
  EXPECT_TRUE(r.Flag);
  EXPECT_EQ(common::EncodeJson(r).text, R"({"token":"t1","count":3,"flag":true})");
}

TEST(DecodeJson, DecodingOverARecordKeepsWhatTheDocumentLacks) {
  // A template's settings are decoded over a copy that already has its size.
  Sample s;
  s.Count = 300;
  s.Small = 250;
  ASSERT_EQ(common::DecodeJson(R"({"small":90})", s), "");
  EXPECT_EQ(s.Count, 300);
  EXPECT_EQ(s.Small, 90);
}

TEST(DecodeJson, MalformedTextFillsNothingAndReportsTheSyntaxError) {
  struct Case {
    std::string json;
    const char* error;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {R"({"name":"x",)", "unexpected end of JSON input"},
      {R"({"name":"x)", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {R"({"name":"x"} x)", "invalid character 'x' after top-level value"},
      {R"({"name" "x"})", "invalid character '\"' after object key"},
      {R"({"name":"x" "count":1})", "invalid character '\"' after object key:value pair"},
      {R"({"name":"x",})", "invalid character '}' looking for beginning of object key string"},
      {R"({name:1})", "invalid character 'n' looking for beginning of object key string"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[1 2]", "invalid character '2' after array element"},
      {"01", "invalid character '1' after top-level value"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      {R"("a\x")", "invalid character 'x' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"{'a':1}", "invalid character '\\'' looking for beginning of object key string"},
      {"\x01", "invalid character '\\x01' looking for beginning of value"},
      {"\xff", "invalid character '\xc3\xbf' looking for beginning of value"},
      {std::string(1001, '['), "invalid character '[' exceeded max depth"},
  };
  for (const Case& c : cases) {
    Sample s;
    EXPECT_EQ(common::DecodeJson(c.json, s), c.error) << c.json;
    EXPECT_EQ(s.Name, "") << c.json;
  }
  // Deep but within the limit is fine.
  common::JsonValue deep;
  EXPECT_EQ(common::DecodeJson(std::string(1000, '[') + std::string(1000, ']'), deep), "");
}

TEST(DecodeJson, StringEscapesAndInvalidText) {
  common::JsonValue v;
  ASSERT_EQ(
      common::DecodeJson(R"(["\u00e9\/\"\\\b\f\n\r\t", "\ud83d\ude00", "\ud800x", "\udc00", "a\u0026b"])", v),
      "");
  const auto& items = v.AsArray();
  EXPECT_EQ(items[0].AsString(), "\xc3\xa9/\"\\\b\f\n\r\t");
  EXPECT_EQ(items[1].AsString(), "\xf0\x9f\x98\x80");
  EXPECT_EQ(items[2].AsString(), "\xef\xbf\xbdx");  // a lone surrogate reads as U+FFFD
  EXPECT_EQ(items[3].AsString(), "\xef\xbf\xbd");
  EXPECT_EQ(items[4].AsString(), "a&b");
  // Invalid UTF-8 bytes read as U+FFFD each; valid multi-byte text is kept.
  ASSERT_EQ(common::DecodeJson("\"a\xff\xc3\xa9\xed\xa0\x80\"", v), "");
  EXPECT_EQ(v.AsString(), "a\xef\xbf\xbd\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(DecodeJson, GenericValuesUseFloatNumbersAndSortedUniqueKeys) {
  common::JsonValue v;
  ASSERT_EQ(common::DecodeJson(R"({"b":1,"a":{"x":2.5},"b":3,"n":-0.5e1})", v), "");
  ASSERT_TRUE(v.IsObject());
  EXPECT_EQ(v.AsObject().size(), 3u);
  EXPECT_EQ(v.AsObject().begin()->first, "a");
  EXPECT_EQ(v.Find("b")->AsNumber(), 3);  // a later duplicate replaces an earlier one
  EXPECT_EQ(v.Find("n")->AsNumber(), -5);
  EXPECT_EQ(v.Find("a")->Find("x")->AsNumber(), 2.5);
  EXPECT_EQ(v.Find("zz"), nullptr);

  // A number beyond float range reads as null and reports the error.
  EXPECT_EQ(common::DecodeJson(R"({"a":1e999,"b":"kept"})", v),
            "json: cannot unmarshal number 1e999 into a value of type float64");
  EXPECT_TRUE(v.Find("a")->IsNull());
  EXPECT_EQ(v.Find("b")->AsString(), "kept");
}

TEST(DecodeJson, AnObjectDecodedIntoAMapAddsToIt) {
  // Bid entries are built by decoding each source's settings into the same map.
  common::JsonValue::Object entry;
  ASSERT_EQ(common::DecodeJson(R"({"bidder":"a","params":{"id":1}})", entry), "");
  ASSERT_EQ(common::DecodeJson(R"({"bidder":"b","extra":true})", entry), "");
  EXPECT_EQ(entry.size(), 3u);
  EXPECT_EQ(entry["bidder"].AsString(), "b");
  EXPECT_TRUE(entry["params"].IsObject());
  EXPECT_EQ(common::DecodeJson("[1]", entry),
            "json: cannot unmarshal array into a value of type map[string]interface {}");

  std::map<std::string, std::string> codes{{"XX", "old"}};
  EXPECT_EQ(common::DecodeJson(R"({"KR":"KOR","US":1})", codes),
            "json: cannot unmarshal number into a value of type string");
  EXPECT_EQ(codes["KR"], "KOR");
  EXPECT_EQ(codes["US"], "");
  EXPECT_EQ(codes["XX"], "old");
}

TEST(DecodeFirstJson, ReadsOnlyTheFirstValueOfAStream) {
  common::JsonValue v;
  EXPECT_EQ(common::DecodeFirstJson(R"( {"b":1,"a":2} {"c":3} trailing)", v), "");
  EXPECT_EQ(v.AsObject().size(), 2u);
  EXPECT_EQ(common::DecodeFirstJson("12x", v), "");
  EXPECT_EQ(v.AsNumber(), 12);
  EXPECT_EQ(common::DecodeFirstJson("  ", v), "EOF");
  EXPECT_EQ(common::DecodeFirstJson(R"({"a":)", v), "unexpected EOF");
  EXPECT_EQ(common::DecodeFirstJson("[1,}", v), "invalid character '}' looking for beginning of value");
}

}  // namespace
