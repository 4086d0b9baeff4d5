#include "addelivery/multiCurrency/multi_currency.h"

#include <algorithm>
#include <utility>

#include "addelivery/structure/catalogue.h"
#include "common/console.h"
#include "common/json_binding.h"
#include "common/number.h"

namespace addelivery::multiCurrency {
namespace {

constexpr int kPlaces = 6;

// Won per dollar from the "USD" record's "ttb" ("1,300.5" style text).
double RateOf(const std::string& json) {
  structure::Currency_data data;
  if (auto error = common::DecodeJson(json, data); !error.empty()) common::Warn(error);
  return structure::RateValue(data.Ttb);
}

// 1 / rate, guarded: a missing or unreadable rate would make every won price
// an infinite dollar price.
double DollarsPerWon(double rate) { return rate == 0 ? 0 : 1 / rate; }

}  // namespace

CurrencyTable ReadCurrencyTable(const std::map<std::string, std::string>& fields) {
  CurrencyTable table;
  table.has_krw = fields.contains("KRW");
  if (auto usd = fields.find("USD"); usd != fields.end()) {
    table.has_usd = true;
    table.rate = RateOf(usd->second);
  }
  return table;
}

double ConvertCurrency(const CurrencyTable& table, double bid_price, std::string_view bid_cur,
                       std::string_view acc_cur) {
  double result = 0;
  if (!table.has_usd && !table.has_krw) {
    result = 0;
  } else if (bid_cur == acc_cur) {
    result = bid_price;
  } else if (acc_cur == "USD" && bid_cur == "KRW" && table.has_usd) {
    result = bid_price * table.rate;
  } else if (acc_cur == "KRW" && bid_cur == "USD" && table.has_usd && table.has_krw) {
    result = bid_price * DollarsPerWon(table.rate);
  }
  return common::RoundFloat(kPlaces, result);
}

double ConvertUSD(const CurrencyTable& table, double bid_price, std::string_view acc_cur) {
  const double k = table.has_usd ? DollarsPerWon(table.rate) : 0;
  double result = 0;
  if (acc_cur == "USD") {
    result = bid_price;
  } else if (acc_cur == "KRW") {
    result = bid_price * k;
  }
  return common::RoundFloat(kPlaces, result);
}

boost::asio::awaitable<CurrencyTable> ReadCurrency(redisclient::RedisClient& client) {
  redisclient::TextMap fields;
  co_await client.HGetKey(std::string(structure::kMultiCurrencyHash), fields);
  co_return ReadCurrencyTable(fields);
}

boost::asio::awaitable<double> Convert_currency(double bid_price, std::string bid_cur, std::string acc_cur,
                                                redisclient::RedisClient& client) {
  const CurrencyTable table = co_await ReadCurrency(client);
  co_return ConvertCurrency(table, bid_price, bid_cur, acc_cur);
}

boost::asio::awaitable<double> Convert_USD(double bid_price, std::string acc_cur,
                                           redisclient::RedisClient& client) {
  const CurrencyTable table = co_await ReadCurrency(client);
  co_return ConvertUSD(table, bid_price, acc_cur);
}

}  // namespace addelivery::multiCurrency
