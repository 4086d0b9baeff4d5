/*
 * Fills the Prebid slot fields that come straight from the request context and the settings,
 * leaving the rest to each slot kind.
 */
#include "addelivery/ad/prebid_slot.h"

#include <utility>

#include "addelivery/ad/page_runtime.h"

namespace addelivery::ad {

// The token, bidder list and passback are still at their defaults in the result, so set them
// before encoding.
PrebidSlotConfig PrebidSlotBase(const structure::ToviraOutput& ctx, common::JsonValue rates,
                                std::string_view library_path, std::string_view common_path) {
  PrebidSlotConfig config;
  config.currency = ctx.Bidding_currency;
  config.rates = std::move(rates);
  config.sellerDomain = ctx.PublisherDetails.Publisher_Seller.Domain;
  config.sellerId = ctx.PublisherDetails.Publisher_Seller.Seller_id;
  config.base = std::string(common_path);
  config.prebidUrl = std::string(library_path) + "/" + std::string(kRuntimePrebidFile);
  config.loc = ctx.CORSDomain;
  config.requestId = ctx.Request_Id;
  return config;
}

}  // namespace addelivery::ad
