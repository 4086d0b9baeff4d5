#pragma once

// The catalogue's currency rates and the conversions over them, apart from
// the Redis read so that pure builders can convert prices.

#include <map>
#include <string>
#include <string_view>

namespace addelivery::multiCurrency {

// What a conversion needs from the "multicurrency" hash.
struct CurrencyTable {
  bool has_usd = false;
  bool has_krw = false;
  double rate = 0;  // won per dollar; 0 when missing or unreadable
};

// Reads the hash's fields (code -> JSON record). A "USD" record that does not
// decode has its error printed; what did decode is still used.
CurrencyTable ReadCurrencyTable(const std::map<std::string, std::string>& fields);

// `bid_price`, given in `acc_cur`, in `bid_cur`, rounded to 6 places. Equal
// codes keep the price; USD<->KRW use the rate; any other pair, or a table
// with neither "USD" nor "KRW", gives 0. A rate of 0 gives 0 rather than an
// infinite price.
double ConvertCurrency(const CurrencyTable& table, double bid_price, std::string_view bid_cur,
                       std::string_view acc_cur);

// `bid_price`, given in `acc_cur`, in US dollars, rounded to 6 places; 0 for
// an unknown currency, a missing "USD" entry or a rate of 0.
double ConvertUSD(const CurrencyTable& table, double bid_price, std::string_view acc_cur);

}  // namespace addelivery::multiCurrency
