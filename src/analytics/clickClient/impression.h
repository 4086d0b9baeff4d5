#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "analytics/clickClient/click_client.h"

namespace analytics::clickClient {

// Records one impression: splits the won price (a CPM) between publisher
// and platform by the publisher's revenue share and the ad source's owner
// ("0": the platform), converts the amounts into US dollars with the
// currency table, and writes the row. Returns the error that kept the row
// from being written (a malformed currency entry), empty otherwise.
boost::asio::awaitable<std::string> Win_Imp(EventKeys keys, double won_price, std::string response_currency,
                                            std::string owned_by);

}  // namespace analytics::clickClient
