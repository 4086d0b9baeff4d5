#include "analytics/clickClient/impression_split.h"

#include <gtest/gtest.h>

namespace analytics::clickClient {
namespace {

struct Case {
  const char* name;
  ImpressionInput input;
  CurrencyTable table;
  ImpressionAmounts expected;
};

const CurrencyTable kUsdKrw = {{"USD", {false, 1250}}, {"KRW", {false, 1}}};

TEST(SplitImpression, Table) {
  const Case cases[] = {
      {"usd, platform-owned, 70% share", {2.5, "0", 70, "USD", "USD", "USD"}, kUsdKrw,
       {0.0025, 0.00175, 0.00175, 0.00075, 0.0025}},
      {"usd, publisher-owned", {2.5, "1", 70, "USD", "USD", "USD"}, kUsdKrw,
       {0.0025, 0.0025, 0.0025, 0, 0.0025}},
      {"krw, usd rate with thousands comma", {1000, "0", 50, "KRW", "KRW", "KRW"}, kUsdKrw,
       {1, 0.5, 0.0004, 0.0004, 0.0008}},
      {"response currency is not the bidding currency", {2.5, "0", 70, "KRW", "KRW", "USD"}, kUsdKrw,
       {0.0025, 0, 0, 0, 0}},
      {"tiny price rounds away", {0.0004, "0", 70, "USD", "USD", ""}, kUsdKrw, {0, 0, 0, 0, 0}},
      {"no response currency, usd account", {2.5, "0", 70, "USD", "USD", ""}, kUsdKrw,
       {0.0025, 0.00175, 0.00175, 0.00075, 0.0025}},
      {"no response currency, usd account bidding krw", {2.5, "0", 70, "USD", "KRW", ""}, kUsdKrw,
       {0.0025, 0.00175, 0.00175, 0.00075, 0.0025}},
      {"no response currency, krw account bidding usd", {1000, "0", 50, "KRW", "USD", ""}, kUsdKrw,
       {1, 0.5, 0.0004, 0.0004, 0.0008}},
      {"krw account, response in usd bidding currency", {1000, "0", 50, "KRW", "USD", "USD"}, kUsdKrw,
       {1, 625, 0.5, 0.5, 1}},
      {"usd account, response in krw bidding currency", {1000, "0", 50, "USD", "KRW", "KRW"}, kUsdKrw,
       {1, 0.0004, 0.0004, 0.0004, 0.0008}},
      {"other currency with its own rate", {1000, "0", 50, "JPY", "JPY", ""},
       {{"USD", {false, 1250}}, {"JPY", {false, 9}}}, {1, 0.5, 0.0036, 0.0036, 0.0072}},
      {"missing currencies", {2.5, "0", 70, "", "", ""}, kUsdKrw, {0.0025, 0, 0, 0, 0}},
      {"no dollar rate gives zero, not infinity", {1000, "0", 50, "USD", "USD", "KRW"}, {},
       {1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto got = SplitImpression(c.input, c.table);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_DOUBLE_EQ(got->won_price, c.expected.won_price) << c.name;
    EXPECT_DOUBLE_EQ(got->pub_rev, c.expected.pub_rev) << c.name;
    EXPECT_DOUBLE_EQ(got->pub_rev_usd, c.expected.pub_rev_usd) << c.name;
    EXPECT_DOUBLE_EQ(got->admin_rev, c.expected.admin_rev) << c.name;
    EXPECT_DOUBLE_EQ(got->gross_rev, c.expected.gross_rev) << c.name;
  }
}

TEST(SplitImpression, MalformedEntriesWriteNoRow) {
  EXPECT_FALSE(SplitImpression({2.5, "0", 70, "USD", "USD", "USD"}, {{"USD", {true, 0}}}));
  EXPECT_FALSE(
      SplitImpression({1000, "0", 50, "JPY", "JPY", ""}, {{"USD", {false, 1250}}, {"JPY", {true, 0}}}));
  // A malformed entry the computation does not need changes nothing.
  EXPECT_TRUE(
      SplitImpression({2.5, "0", 70, "USD", "USD", "USD"}, {{"USD", {false, 1250}}, {"JPY", {true, 0}}}));
}

TEST(ReadWonPrice, OnlyFiniteNonNegativeNumbersArePrices) {
  const struct {
    const char* text;
    double value;
    bool error;
  } cases[] = {
      {"2.5", 2.5, false}, {"0", 0, false},  {"1e308", 1e308, false}, {"-2.5", 0, true}, {"-0.0001", 0, true},
      {"1e309", 0, true},  {"inf", 0, true}, {"NaN", 0, true},        {"abc", 0, true},  {"", 0, true},
  };
  for (const auto& c : cases) {
    const auto price = ReadWonPrice(c.text);
    EXPECT_EQ(price.value, c.value) << c.text;
    EXPECT_EQ(!price.error.empty(), c.error) << c.text << ": " << price.error;
  }
}

TEST(SplitImpression, PriceAtTheTopOfTheRangeOverflowsAndIsCaught) {
  const auto huge = SplitImpression({1e308, "0", 70, "USD", "USD", "USD"}, kUsdKrw);
  ASSERT_TRUE(huge);
  EXPECT_FALSE(AllFinite(*huge));
  const auto normal = SplitImpression({2.5, "0", 70, "USD", "USD", "USD"}, kUsdKrw);
  ASSERT_TRUE(normal);
  EXPECT_TRUE(AllFinite(*normal));
}

}  // namespace
}  // namespace analytics::clickClient
