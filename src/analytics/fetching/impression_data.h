#pragma once

#include <boost/asio/awaitable.hpp>
#include <map>
#include <string>

#include "addelivery/structure/catalogue_publisher.h"

// The publisher data that impression accounting reads from the catalogue.
namespace analytics::fetching {

// Start-up step: opens and pings the Redis access object (a failure is
// logged and start-up goes on).
boost::asio::awaitable<void> Initialize();

// "Payment_Settings_" + id; an empty record when missing.
boost::asio::awaitable<addelivery::structure::Payment_Settings> Publisher_share(std::string publisher_id);
// "Settings_" + id; an empty record when missing.
boost::asio::awaitable<addelivery::structure::Publisher_Settings> Pub_acc_cur(std::string publisher_id);

// Everything one impression needs, read in one round trip: the publisher's
// payment settings and currencies and the whole currency table (code ->
// JSON text).
struct ImpressionData {
  addelivery::structure::Payment_Settings share;
  addelivery::structure::Publisher_Settings currencies;
  std::map<std::string, std::string> currency_table;
};
boost::asio::awaitable<ImpressionData> FetchImpressionData(std::string publisher_id);

}  // namespace analytics::fetching
