#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "addelivery/multiCurrency/currency_table.h"
#include "redisclient/redisclient.h"

// Price conversion between US dollars ("USD") and Korean won ("KRW"). The
// rate, won per dollar, is the "ttb" of the "USD" entry of the
// "multicurrency" hash, read afresh on every conversion.
namespace addelivery::multiCurrency {

// The rate hash as it is now (a failed read is an empty table).
boost::asio::awaitable<CurrencyTable> ReadCurrency(redisclient::RedisClient& client = redisclient::Access());

// The conversions of currency_table.h, reading the hash first when the
// codes differ (a failed read is a missing rate).
boost::asio::awaitable<std::optional<double>> Convert_currency(
    double bid_price, std::string bid_cur, std::string acc_cur,
    redisclient::RedisClient& client = redisclient::Access());
boost::asio::awaitable<std::optional<double>> Convert_USD(
    double bid_price, std::string acc_cur, redisclient::RedisClient& client = redisclient::Access());

}  // namespace addelivery::multiCurrency
