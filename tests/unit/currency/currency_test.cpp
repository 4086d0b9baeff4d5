#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "addelivery/multiCurrency/multi_currency.h"
#include "redis_fixture.h"

namespace addelivery::multiCurrency {
namespace {

const std::string kUsd = R"({"result":1,"cur_unit":"USD","ttb":"1,300","cur_nm":"US dollar"})";
const std::string kKrw = R"({"result":1,"cur_unit":"KRW","ttb":"1"})";

TEST(CurrencyTable, ReadsTheDollarRate) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> fields;
    CurrencyTable want;
  };
  const Case cases[] = {
      {"both", {{"USD", kUsd}, {"KRW", kKrw}}, {true, true, 1300}},
      {"thousands and decimals", {{"USD", R"({"ttb":"1,234,567.5"})"}}, {true, false, 1234567.5}},
      {"only won", {{"KRW", kKrw}}, {false, true, 0}},
      {"rate not a number", {{"USD", R"({"ttb":"n/a"})"}, {"KRW", kKrw}}, {true, true, 0}},
      {"rate of the wrong type", {{"USD", R"({"ttb":1300,"cur_unit":"USD"})"}}, {true, false, 0}},
      {"not JSON", {{"USD", "{oops"}}, {true, false, 0}},
      {"lower-case code is another currency", {{"usd", kUsd}}, {false, false, 0}},
      {"empty", {}, {false, false, 0}},
  };
  for (const auto& c : cases) {
    const CurrencyTable got = ReadCurrencyTable(c.fields);
    EXPECT_EQ(got.has_usd, c.want.has_usd) << c.name;
    EXPECT_EQ(got.has_krw, c.want.has_krw) << c.name;
    EXPECT_EQ(got.rate, c.want.rate) << c.name;
  }
}

TEST(ConvertCurrency, PairsAndMissingRates) {
  const CurrencyTable both{true, true, 1300};
  const CurrencyTable usd_only{true, false, 1300};
  const CurrencyTable krw_only{false, true, 0};
  const CurrencyTable none{};
  const CurrencyTable zero_rate{true, true, 0};
  struct Case {
    const char* name;
    CurrencyTable table;
    double price;
    const char* bid_cur;
    const char* acc_cur;
    double want;
  };
  const Case cases[] = {
      {"won to dollars", both, 1000, "USD", "KRW", 0.769231},
      {"dollars to won", both, 0.5, "KRW", "USD", 650},
      {"same currency", both, 2.345678912, "USD", "USD", 2.345679},
      {"same unknown code", krw_only, 7, "EUR", "EUR", 7},
      {"both empty", usd_only, 3, "", "", 3},
      {"empty table", none, 3, "USD", "USD", 0},
      {"won to dollars needs the KRW entry", usd_only, 1000, "USD", "KRW", 0},
      {"dollars to won without USD entry", krw_only, 1, "KRW", "USD", 0},
      {"unknown code", both, 1, "EUR", "USD", 0},
      {"codes are case-sensitive", both, 1, "krw", "USD", 0},
      {"rate 0 gives 0, not infinity", zero_rate, 1000, "USD", "KRW", 0},
      {"negative prices round away from zero", both, -0.0000005, "USD", "USD", -0.000001},
  };
  for (const auto& c : cases) {
    const double got = ConvertCurrency(c.table, c.price, c.bid_cur, c.acc_cur);
    EXPECT_TRUE(std::isfinite(got)) << c.name;
    EXPECT_DOUBLE_EQ(got, c.want) << c.name;
  }
}

TEST(ConvertUSD, ToDollars) {
  struct Case {
    const char* name;
    CurrencyTable table;
    double price;
    const char* acc_cur;
    double want;
  };
  const Case cases[] = {
      {"dollars stay", {false, false, 0}, 1.25, "USD", 1.25},
      {"won", {true, true, 1300}, 1000, "KRW", 0.769231},
      {"won without the USD entry", {false, true, 0}, 1000, "KRW", 0},
      {"rate 0", {true, true, 0}, 1000, "KRW", 0},
      {"other currency", {true, true, 1300}, 1000, "EUR", 0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(ConvertUSD(c.table, c.price, c.acc_cur), c.want) << c.name;
  }
}

// The conversions read the "multicurrency" hash afresh on every call; a
// server of the test's own keeps the shared one's catalogue untouched.
TEST(ConvertLive, ReadsTheRateHash) {
  redis_test::LocalRedis server;
  if (!server.Start()) GTEST_SKIP() << "redis-server is not available";
  redis_test::IoThreads io;
  redisclient::RedisClient client(std::make_shared<net::RedisPool>(io.executor(), server.Options(), 1));

  EXPECT_EQ(io.Run(Convert_currency(2, "USD", "USD", client)), 0);  // no hash at all
  net::RedisCommand fill{"HSET", "multicurrency", "USD", kUsd, "KRW", kKrw};
  ASSERT_TRUE(io.Run(client.Command(std::move(fill))).ok());
  EXPECT_DOUBLE_EQ(io.Run(Convert_currency(1000, "USD", "KRW", client)), 0.769231);
  EXPECT_DOUBLE_EQ(io.Run(Convert_currency(0.5, "KRW", "USD", client)), 650);
  EXPECT_DOUBLE_EQ(io.Run(Convert_USD(1000, "KRW", client)), 0.769231);

  net::RedisCommand rate{"HSET", "multicurrency", "USD", R"({"ttb":"1,000"})"};
  ASSERT_TRUE(io.Run(client.Command(std::move(rate))).ok());
  EXPECT_DOUBLE_EQ(io.Run(Convert_USD(1000, "KRW", client)), 1);  // not cached between calls
}

}  // namespace
}  // namespace addelivery::multiCurrency
