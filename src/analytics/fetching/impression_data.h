#pragma once

#include <boost/asio/awaitable.hpp>
#include <map>
#include <string>

#include "catalogue/publisher.h"

// The publisher data that impression accounting reads from the catalogue.
namespace analytics::fetching {

// Start-up step: opens and pings the Redis access object (a failure is
// logged and start-up goes on).
boost::asio::awaitable<void> Initialize();

// Everything one impression needs, read in one round trip: the publisher's
// payment settings and currencies and the whole currency table (code ->
// JSON text). Missing hashes give empty records; `complete` is false when a
// read failed (Redis unreachable), and then the records say nothing.
struct ImpressionData {
  bool complete = false;
  catalogue::Payment_Settings share;
  catalogue::Publisher_Settings currencies;
  std::map<std::string, std::string> currency_table;
};
boost::asio::awaitable<ImpressionData> FetchImpressionData(std::string publisher_id);

}  // namespace analytics::fetching
