#include "addelivery/multiCurrency/multi_currency.h"

#include <algorithm>
#include <utility>

#include "addelivery/structure/catalogue.h"
#include "common/console.h"
#include "common/json_binding.h"
#include "common/number.h"
#include "metrics/metrics.h"

namespace addelivery::multiCurrency {
namespace {

constexpr int kPlaces = 6;

// Won per dollar from the "USD" record's "ttb" ("1,300.5" style text).
double RateOf(const std::string& json) {
  structure::Currency_data data;
  if (auto error = common::DecodeJson(json, data); !error.empty()) common::Warn(error);
  return structure::RateValue(data.Ttb);
}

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

std::optional<double> ConvertCurrency(const CurrencyTable& table, double bid_price, std::string_view bid_cur,
                                      std::string_view acc_cur) {
  if (bid_cur == acc_cur) return common::RoundFloat(kPlaces, bid_price);
  std::optional<double> result;
  if (table.rate > 0 && table.has_usd) {
    if (acc_cur == "USD" && bid_cur == "KRW") result = bid_price * table.rate;
    if (acc_cur == "KRW" && bid_cur == "USD") result = bid_price / table.rate;
  }
  if (!result) {
    ReportMissingRate(acc_cur, bid_cur);
    return std::nullopt;
  }
  return common::RoundFloat(kPlaces, *result);
}

std::optional<double> ConvertUSD(const CurrencyTable& table, double bid_price, std::string_view acc_cur) {
  return ConvertCurrency(table, bid_price, "USD", acc_cur);
}

void ReportMissingRate(std::string_view from, std::string_view to) {
  metrics::Process().currency_errors.Add();
  common::Warn("currency: no rate from \"" + std::string(from) + "\" to \"" + std::string(to) +
               "\" in the multicurrency hash; the price is not used");
}

boost::asio::awaitable<CurrencyTable> ReadCurrency(redisclient::RedisClient& client) {
  redisclient::TextMap fields;
  co_await client.HGetKey(std::string(structure::kMultiCurrencyHash), fields);
  co_return ReadCurrencyTable(fields);
}

boost::asio::awaitable<std::optional<double>> Convert_currency(double bid_price, std::string bid_cur,
                                                               std::string acc_cur,
                                                               redisclient::RedisClient& client) {
  // Equal codes need no rate, so no read either.
  if (bid_cur == acc_cur) co_return common::RoundFloat(kPlaces, bid_price);
  const CurrencyTable table = co_await ReadCurrency(client);
  co_return ConvertCurrency(table, bid_price, bid_cur, acc_cur);
}

boost::asio::awaitable<std::optional<double>> Convert_USD(double bid_price, std::string acc_cur,
                                                          redisclient::RedisClient& client) {
  co_return co_await Convert_currency(bid_price, "USD", std::move(acc_cur), client);
}

}  // namespace addelivery::multiCurrency
