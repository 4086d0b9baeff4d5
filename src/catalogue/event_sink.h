#pragma once

// Where delivery reports its statistics. Delivery does not know the
// analytics recorder; the process installs the recorder's operations here at
// start-up, and a report made before that (or in a test that installs
// nothing) is dropped.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>

#include "catalogue/event_keys.h"

namespace catalogue {

struct EventSink {
  std::function<boost::asio::awaitable<void>(EventKeys, std::int8_t)> track_request;
  std::function<boost::asio::awaitable<void>(EventKeys, std::int8_t)> track_response;
  std::function<boost::asio::awaitable<void>(EventKeys, std::int8_t)> track_win;
  std::function<boost::asio::awaitable<void>(AdRequestValues)> track_ad_request;
  // The counts of track_request and track_response, many rows at once.
  std::function<boost::asio::awaitable<void>(EventBatch)> track_counts;
};

// Installed before the listener opens; never changed while requests run.
void InstallEventSink(EventSink sink);
const EventSink& Events();

}  // namespace catalogue
