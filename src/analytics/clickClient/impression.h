#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "analytics/clickClient/click_client.h"

namespace analytics::clickClient {

enum class ImpressionOutcome {
  kStored,
  // The publisher's payment settings or the currency table could not be
  // read and none were known: the row waits until they can be.
  kHeld,
  kFailed,  // a malformed currency entry, or too many rows held already
};

// Records one impression: splits the won price (a CPM) between publisher
// and platform by the publisher's revenue share and the ad source's owner
// ("0": the platform), converts the amounts into US dollars with the
// currency table, and writes the row.
//
// The split is never made of values the server could not read: when Redis
// does not answer, the last payment settings and currencies read for the
// publisher and the last currency table serve; without them the row is
// held and written, with its original time, once they can be read.
boost::asio::awaitable<ImpressionOutcome> Win_Imp(EventKeys keys, double won_price,
                                                  std::string response_currency, std::string owned_by);

}  // namespace analytics::clickClient
