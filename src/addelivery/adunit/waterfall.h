#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "addelivery/structure/tovira_output.h"

namespace addelivery::adunit {

// Walks the ad unit's priority levels for one request and leaves the outcome
// in the context (markup in Html; Internal_ad, External_ad, AdDelivered).
// The context must already hold the tag, template, ad unit, visitor profile
// and request id; the request itself travels in ctx->R.
boost::asio::awaitable<void> GetAdsourceDetails(structure::ToviraOutputPtr ctx, std::string adunit_id);

}  // namespace addelivery::adunit
