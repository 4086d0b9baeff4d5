#pragma once

// The catalogue's currency rates and the conversions over them, apart from
// the Redis read so that pure builders can convert prices.

#include <map>
#include <optional>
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
// codes keep the price and need no rate; USD<->KRW use the rate. nullopt
// when the conversion needs a rate the table lacks (no entry, a rate of 0)
// or the pair is unknown: such a price is not known, and a price of 0 would
// still sell.
std::optional<double> ConvertCurrency(const CurrencyTable& table, double bid_price, std::string_view bid_cur,
                                      std::string_view acc_cur);

// `bid_price`, given in `acc_cur`, in US dollars, rounded to 6 places;
// nullopt as above.
std::optional<double> ConvertUSD(const CurrencyTable& table, double bid_price, std::string_view acc_cur);

// Counts and reports (rate-limited) a conversion that could not be made.
void ReportMissingRate(std::string_view from, std::string_view to);

}  // namespace addelivery::multiCurrency
