#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "addelivery/multiCurrency/multi_currency.h"
#include "metrics/metrics.h"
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
      {"won to dollars needs only the USD rate", usd_only, 1000, "USD", "KRW", 0.769231},
      {"same currency", both, 2.345678912, "USD", "USD", 2.345679},
      {"same unknown code", krw_only, 7, "EUR", "EUR", 7},
      {"both empty", usd_only, 3, "", "", 3},
      {"equal codes need no rate", none, 3, "USD", "USD", 3},
      {"negative prices round away from zero", both, -0.0000005, "USD", "USD", -0.000001},
  };
  for (const auto& c : cases) {
    const std::optional<double> got = ConvertCurrency(c.table, c.price, c.bid_cur, c.acc_cur);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_DOUBLE_EQ(*got, c.want) << c.name;
  }
  // A conversion that needs a rate the table lacks has no result, never 0.
  struct Missing {
    const char* name;
    CurrencyTable table;
    const char* bid_cur;
    const char* acc_cur;
  };
  const Missing missing[] = {
      {"empty table", none, "KRW", "USD"},
      {"dollars to won without USD entry", krw_only, "KRW", "USD"},
      {"unknown code", both, "EUR", "USD"},
      {"codes are case-sensitive", both, "krw", "USD"},
      {"rate 0", zero_rate, "USD", "KRW"},
  };
  const std::uint64_t errors = metrics::Process().currency_errors.Value();
  for (const auto& c : missing) EXPECT_FALSE(ConvertCurrency(c.table, 1000, c.bid_cur, c.acc_cur)) << c.name;
  EXPECT_EQ(metrics::Process().currency_errors.Value(), errors + std::size(missing));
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
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(ConvertUSD(c.table, c.price, c.acc_cur).value_or(-1), c.want) << c.name;
  }
  EXPECT_FALSE(ConvertUSD({false, true, 0}, 1000, "KRW"));  // no USD entry
  EXPECT_FALSE(ConvertUSD({true, true, 0}, 1000, "KRW"));   // rate 0
  EXPECT_FALSE(ConvertUSD({true, true, 1300}, 1000, "EUR"));
}

// The conversions read the "multicurrency" hash afresh on every call; a
// server of the test's own keeps the shared one's catalogue untouched.
TEST(ConvertLive, ReadsTheRateHash) {
  redis_test::LocalRedis server;
  if (!server.Start()) GTEST_SKIP() << "redis-server is not available";
  redis_test::IoThreads io;
  redisclient::RedisClient client(std::make_shared<net::RedisPool>(io.executor(), server.Options(), 1));

  EXPECT_EQ(io.Run(Convert_currency(2, "USD", "USD", client)), 2);  // no hash at all: no rate needed
  EXPECT_FALSE(io.Run(Convert_currency(2, "KRW", "USD", client)));
  net::RedisCommand fill{"HSET", "multicurrency", "USD", kUsd, "KRW", kKrw};
  ASSERT_TRUE(io.Run(client.Command(std::move(fill))).ok());
  EXPECT_DOUBLE_EQ(io.Run(Convert_currency(1000, "USD", "KRW", client)).value_or(0), 0.769231);
  EXPECT_DOUBLE_EQ(io.Run(Convert_currency(0.5, "KRW", "USD", client)).value_or(0), 650);
  EXPECT_DOUBLE_EQ(io.Run(Convert_USD(1000, "KRW", client)).value_or(0), 0.769231);

  net::RedisCommand rate{"HSET", "multicurrency", "USD", R"({"ttb":"1,000"})"};
  ASSERT_TRUE(io.Run(client.Command(std::move(rate))).ok());
  EXPECT_DOUBLE_EQ(io.Run(Convert_USD(1000, "KRW", client)).value_or(0), 1);  // not cached between calls
}

}  // namespace
}  // namespace addelivery::multiCurrency
