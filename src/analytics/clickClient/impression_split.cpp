#include "analytics/clickClient/impression_split.h"

#include <cmath>

#include "common/quote.h"

namespace analytics::clickClient {
namespace {

double R6(double x) { return common::RoundFloat(6, x); }

struct Amounts {
  double pub_rev = 0;
  double pub_rev_usd = 0;
  double admin_rev = 0;
};

}  // namespace

common::ParsedFloat ReadWonPrice(std::string_view text) {
  common::ParsedFloat price = common::ParseFloat(text);
  if (!price.error.empty()) {
    price.value = 0;
    price.error = "won_price " + price.error;
  } else if (!std::isfinite(price.value) || price.value < 0) {
    price.value = 0;
    price.error = "won_price " + common::QuoteText(text) + " is not a price (a finite number >= 0)";
  }
  return price;
}

bool AllFinite(const ImpressionAmounts& a) {
  return std::isfinite(a.won_price) && std::isfinite(a.pub_rev) && std::isfinite(a.pub_rev_usd) &&
         std::isfinite(a.admin_rev) && std::isfinite(a.gross_rev);
}

std::optional<ImpressionAmounts> SplitImpression(const ImpressionInput& input, const CurrencyTable& table) {
  const double price = input.won_price / 1000;
  const bool platform_owned = input.owned_by == "0";
  const double pub_share = platform_owned ? input.revenue_share : 100;
  const double admin_share = platform_owned ? 100 - pub_share : 0;
  const double pub = pub_share * (price / 100);
  const double adm = admin_share * (price / 100);

  const auto usd = table.find("USD");
  if (usd != table.end() && usd->second.malformed) return std::nullopt;
  const double usd_rate = usd == table.end() ? 0 : usd->second.ttb;
  // Without a dollar rate there is no conversion factor: amounts that need it
  // come out 0 rather than infinite.
  const double to_usd = usd_rate == 0 ? 0 : R6(1 / usd_rate);

  const std::string& a = input.account_currency;
  const std::string& b = input.bidding_currency;
  const std::string& r = input.response_currency;
  Amounts out;
  if (!r.empty()) {
    if (r != b) {
      // the price is in a currency the publisher does not bid in
    } else if (a == b) {
      if (a == "USD")
        out = {R6(pub), R6(pub), R6(adm)};
      else if (a == "KRW")
        out = {R6(pub), R6(pub * to_usd), R6(adm * to_usd)};
      else
        out = {R6(pub), 0, 0};
    } else if (a == "KRW") {
      out = {R6(usd_rate * pub), R6(pub), R6(adm)};
    } else if (a == "USD") {
      out = {R6(pub * to_usd), R6(pub * to_usd), R6(to_usd * adm)};
    }
  } else if (R6(price) != 0) {
    const auto has = [&](std::string_view code) { return table.find(code) != table.end(); };
    if (a == b) {
      if (a == "USD") {
        if (has("USD")) out = {R6(pub), R6(pub), R6(adm)};
      } else if (a == "KRW") {
        if (has("KRW") && to_usd != 0) out = {R6(pub), R6(pub * to_usd), R6(adm * to_usd)};
      } else if (const auto entry = table.find(a); entry != table.end() && to_usd != 0) {
        if (entry->second.malformed) return std::nullopt;
        const double rate = entry->second.ttb;
        out = {R6(pub), R6(pub * rate * to_usd), R6(rate * adm * to_usd)};
      }
    } else if (a == "KRW") {
      if (has("USD")) out = {R6(pub), R6(pub * to_usd), R6(adm * to_usd)};
    } else if (a == "USD") {
      if (has("KRW")) {
        const double share = R6((R6(price) / 100) * pub_share);
        out = {share, share, R6((price / 100) * admin_share)};
      }
    }
  }

  ImpressionAmounts amounts;
  amounts.won_price = R6(price);
  amounts.pub_rev = out.pub_rev;
  amounts.pub_rev_usd = out.pub_rev_usd;
  amounts.admin_rev = out.admin_rev;
  amounts.gross_rev = R6(out.pub_rev_usd + out.admin_rev);
  return amounts;
}

}  // namespace analytics::clickClient
