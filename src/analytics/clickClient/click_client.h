#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "catalogue/event_keys.h"
#include "catalogue/event_sink.h"

// Recording operations: each turns the values of one tracking event into one
// analytics row and writes it, returning once the row is stored or lost (a
// failure has been printed). Called by the tracking endpoints and by the
// background statistics of ad selection.
namespace analytics::clickClient {

using catalogue::AdRequestValues;
using catalogue::EventBatch;
using catalogue::EventKeys;

}  // namespace analytics::clickClient

namespace analytics::tracking {
struct EventIds;
}

namespace analytics::clickClient {

// The eight id columns of a row from `keys`.
void FillIds(const EventKeys& keys, tracking::EventIds& row);

boost::asio::awaitable<void> Track_request(EventKeys keys, std::int8_t count);
boost::asio::awaitable<void> Track_response(EventKeys keys, std::int8_t count);
boost::asio::awaitable<void> Track_win(EventKeys keys, std::int8_t count);
boost::asio::awaitable<void> Track_counts(EventBatch batch);
boost::asio::awaitable<void> View_Imp(EventKeys keys);
boost::asio::awaitable<void> Track_Video_Events(EventKeys keys, std::string event);
boost::asio::awaitable<void> Click(EventKeys keys);

// One ad request with the visitor's data.
boost::asio::awaitable<void> Track_ad_request(AdRequestValues values);

boost::asio::awaitable<void> RtbReq(std::string request_id, std::string data);
boost::asio::awaitable<void> RtbRes(std::string request_id, std::string data);

// The operations delivery reports its statistics to.
catalogue::EventSink DeliveryEventSink();

// The text stored for an RTB request or response body: its first JSON value
// when that is an object, written back compactly with sorted members; "null"
// otherwise.
std::string CanonicalRtbBody(std::string_view body);

}  // namespace analytics::clickClient
