#pragma once

// The part of a Prebid slot's configuration that every Prebid slot kind of
// the page runtime reads the same way (web/runtime/prebid.js, `prebidShape`):
// the slot's token, its bidder list and passback, and what its auction needs
// from this server: the currency and rates, the seller, this server's
// address, our Prebid.js and the page's origin.

#include <string>
#include <string_view>

#include "addelivery/structure/tovira_output.h"
#include "common/json_binding.h"
#include "common/json_value.h"

namespace addelivery::ad {

struct PrebidSlotConfig {
  std::string suffix;      // T
  common::JsonValue bids;  // the bidder list: MarketPlace, the priority and the bid entries
  std::string passback;    // the passback text, percent-encoded as one path segment
  std::string currency;
  common::JsonValue rates;  // { FROM: { TO: rate } }
  std::string sellerDomain;
  std::string sellerId;
  std::string base;       // file_commonpath: base of the /AdAsync calls
  std::string prebidUrl;  // the runtime's Prebid.js
  std::string loc;
  std::string requestId;
};

// The shared fields, listed first in the record of each slot kind that
// extends PrebidSlotConfig.
#define TV_PREBID_SLOT_FIELDS                                                                                 \
  TV_FIELD(suffix, "suffix"), TV_FIELD(bids, "bids"), TV_FIELD(passback, "passback"),                      \
      TV_FIELD(currency, "currency"), TV_FIELD(rates, "rates"), TV_FIELD(sellerDomain, "sellerDomain"),     \
      TV_FIELD(sellerId, "sellerId"), TV_FIELD(base, "base"), TV_FIELD(prebidUrl, "prebidUrl"),             \
      TV_FIELD(loc, "loc"), TV_FIELD(requestId, "requestId")

// What the context and the settings give every Prebid slot: the currency,
// `rates`, the seller, `common_path`, our Prebid.js under `library_path`,
// the page's origin and the request id. The token, bidder list and passback
// are the slot kind's to fill.
PrebidSlotConfig PrebidSlotBase(const structure::ToviraOutput& ctx, common::JsonValue rates,
                                std::string_view library_path, std::string_view common_path);

}  // namespace addelivery::ad
