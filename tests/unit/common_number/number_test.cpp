#include "common/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(FormatFloat, ShortestWithExponentBelowMinusFourOrFromTwentyOne) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.00001, "1e-05"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {2.5, "2.5"},
      {100, "100"},
      {0, "0"},
      {-0.0, "-0"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.769231, "0.769231"},
      {2.7183, "2.7183"},
      {-2.5, "-2.5"},
      {-0.000012, "-1.2e-05"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789.125, "123456789.125"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(common::FormatFloat(c.value), c.text) << c.text;
}

TEST(FormatJsonFloat, ExponentBelowOneMillionthOrFromTwentyOneWithShortExponent) {
  EXPECT_EQ(common::FormatJsonFloat(1e-7), "1e-7");
  EXPECT_EQ(common::FormatJsonFloat(1.5e-10), "1.5e-10");
  EXPECT_EQ(common::FormatJsonFloat(0.000001), "0.000001");
  EXPECT_EQ(common::FormatJsonFloat(0.00001), "0.00001");
  EXPECT_EQ(common::FormatJsonFloat(1e20), "100000000000000000000");
  EXPECT_EQ(common::FormatJsonFloat(1e21), "1e+21");
  EXPECT_EQ(common::FormatJsonFloat(-1e-7), "-1e-7");
  EXPECT_EQ(common::FormatJsonFloat(0.1), "0.1");
}

TEST(FormatFixed, SixDecimalsByDefault) {
  EXPECT_EQ(common::FormatFixed(2.5), "2.500000");
  EXPECT_EQ(common::FormatFixed(0.1234567), "0.123457");
  EXPECT_EQ(common::FormatFixed(-1.25, 1), "-1.2");  // exact tie rounds to even
  EXPECT_EQ(common::FormatFixed(1e21), "1000000000000000000000.000000");
  EXPECT_EQ(common::FormatFixed(3, 0), "3");
}

TEST(ParseFloat, AcceptsWholeDecimalTextOnly) {
  struct Case {
    const char* text;
    double value;
  };
  const Case good[] = {{"2.5", 2.5},
                       {"-2.5", -2.5},
                       {"+2.5", 2.5},
                       {"1e-5", 1e-5},
                       {"1E+3", 1000},
                       {".5", 0.5},
                       {"5.", 5},
                       {"007", 7},
                       {"0", 0},
                       {"1e-400", 0},
                       {"1000.0000", 1000},
                       {"0.1", 0.1},
                       {"12345678901234567890", 12345678901234567890.0}};
  for (const Case& c : good) {
    common::ParsedFloat parsed = common::ParseFloat(c.text);
    EXPECT_EQ(parsed.error, "") << c.text;
    EXPECT_EQ(parsed.value, c.value) << c.text;
  }
  const char* bad[] = {"",  " 1",  "1 ",  "abc", "1,300", "1e",  "e5",   ".",
                       "-", "+-1", "inf", "NaN", "0x10",  "1_0", "1.2.3"};
  for (const char* text : bad) {
    common::ParsedFloat parsed = common::ParseFloat(text);
    EXPECT_EQ(parsed.value, 0) << text;
    EXPECT_EQ(parsed.error, std::string("\"") + text + "\" is not a number");
  }
}

TEST(ParseFloat, OverflowIsARangeError) {
  common::ParsedFloat parsed = common::ParseFloat("1e400");
  EXPECT_EQ(parsed.value, 0);
  EXPECT_EQ(parsed.error, "\"1e400\" is out of range for a number");
  EXPECT_NE(common::ParseFloat("-123456789e305").error, "");
}

TEST(ParseFloat, QuotesUnprintableBytesInTheError) {
  EXPECT_EQ(common::ParseFloat("a\"b\n").error, "\"a\\\"b\\n\" is not a number");
}

TEST(ParseInt, StrictDecimalWithRangeCheck) {
  EXPECT_EQ(common::ParseInt("42").value, 42);
  EXPECT_EQ(common::ParseInt("-42").value, -42);
  EXPECT_EQ(common::ParseInt("+7").value, 7);
  EXPECT_EQ(common::ParseInt("9223372036854775807").value, 9223372036854775807);
  EXPECT_EQ(common::ParseInt("-9223372036854775808").value, std::numeric_limits<std::int64_t>::min());
  for (const char* text : {"", "1.0", "1e3", " 1", "0x1", "-", "12a"}) {
    common::ParsedInt parsed = common::ParseInt(text);
    EXPECT_EQ(parsed.value, 0) << text;
    EXPECT_EQ(parsed.error, std::string("\"") + text + "\" is not an integer");
  }
  EXPECT_EQ(common::ParseInt("9223372036854775808").error,
            "\"9223372036854775808\" is out of range for an integer");
  EXPECT_EQ(common::Atoi("x").error, "\"x\" is not an integer");
  EXPECT_EQ(common::Atoi("15").value, 15);
}

TEST(RoundFloat, HalvesAwayFromZero) {
  EXPECT_EQ(common::RoundFloat(4, 2.71828), 2.7183);
  EXPECT_EQ(common::RoundFloat(4, 0.00005), 0.0001);
  EXPECT_EQ(common::RoundFloat(4, 0.00004), 0);
  EXPECT_EQ(common::RoundFloat(6, 1000.0 / 1300.0), 0.769231);
  EXPECT_EQ(common::RoundFloat(6, 0.0000004), 0);
  EXPECT_EQ(common::RoundFloat(0, 2.5), 3);
  EXPECT_EQ(common::RoundFloat(0, -2.5), -3);
  EXPECT_EQ(common::RoundFloat(6, 0.0025 * 0.7), 0.00175);
  EXPECT_EQ(common::FormatFloat(common::RoundFloat(6, 1.0 / 1250.0)), "0.0008");
}

}  // namespace
