#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/number.h"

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
  double won_price = 0;      // CPM as sent by the markup
  std::string owned_by;      // "0": the ad source belongs to the platform
  double revenue_share = 0;  // the publisher's share in percent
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

// The won price of "/Impression": a CPM that is a finite number >= 0.
// Anything else (not a number, negative, infinite) reads as 0 with the
// reason in `error`.
common::ParsedFloat ReadWonPrice(std::string_view text);

// True when every amount is a finite number. A price near the top of the
// double range passes ReadWonPrice yet overflows once scaled and converted.
bool AllFinite(const ImpressionAmounts& amounts);

// The amounts of the impression row, or nothing when a currency entry the
// computation needs holds malformed JSON (then no row is written).
std::optional<ImpressionAmounts> SplitImpression(const ImpressionInput& input, const CurrencyTable& table);

}  // namespace analytics::clickClient
