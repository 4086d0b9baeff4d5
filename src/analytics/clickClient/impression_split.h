#pragma once

#include <map>
#include <optional>
#include <string>

// How one impression's price is split between publisher and platform and
// converted into US dollars. Pure arithmetic over already-read values.
namespace analytics::clickClient {

// One entry of the currency table: its "ttb" rate as a number (thousands
// separators removed, 0 when not a number), or malformed JSON.
struct CurrencyRate {
  bool malformed = false;
  double ttb = 0;
};
using CurrencyTable = std::map<std::string, CurrencyRate, std::less<>>;

struct ImpressionInput {
  double won_price = 0;       // CPM as sent by the markup
  std::string owned_by;       // "0": the ad source belongs to the platform
  double revenue_share = 0;   // the publisher's share in percent
  std::string account_currency;
  std::string bidding_currency;
  std::string response_currency;  // currency of won_price; may be empty
};

struct ImpressionAmounts {
  double won_price = 0;  // price of this one impression
  double pub_rev = 0;
  double pub_rev_usd = 0;
  double admin_rev = 0;
  double gross_rev = 0;
};

// The amounts of the impression row, or nothing when a currency entry the
// computation needs holds malformed JSON (then no row is written).
std::optional<ImpressionAmounts> SplitImpression(const ImpressionInput& input, const CurrencyTable& table);

}  // namespace analytics::clickClient
