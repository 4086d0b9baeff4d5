#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

// Recording operations: each turns the values of one tracking event into one
// analytics row and writes it, returning once the row is stored or lost (a
// failure has been printed). Called by the tracking endpoints and by the
// background statistics of ad selection.
namespace analytics::clickClient {

// The ids of the catalogue involved in one delivered ad, as text. Text that
// is not a UUID is stored as the all-zero UUID, with a warning.
struct EventKeys {
  std::string request_id;
  std::string publisher_id;
  std::string adunit_id;
  std::string provider_id;
  std::string adsource_id;
  std::string tag_temp_id;
  std::string tag_id;
  std::string provider_src_id;
};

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
boost::asio::awaitable<void> View_Imp(EventKeys keys);
boost::asio::awaitable<void> Track_Video_Events(EventKeys keys, std::string event);
boost::asio::awaitable<void> Click(EventKeys keys);

// One ad request with the visitor's data.
struct AdRequestValues {
  std::string request_id;
  std::string adunit_id;
  std::string publisher_id;
  std::string tag_temp_id;
  std::string tag_id;
  std::int8_t environment = 0;
  std::string ip;
  std::string domain;
  std::string country_code;
  std::string country_name;
  std::string os;
};
boost::asio::awaitable<void> Track_ad_request(AdRequestValues values);

boost::asio::awaitable<void> RtbReq(std::string request_id, std::string data);
boost::asio::awaitable<void> RtbRes(std::string request_id, std::string data);

// The text stored for an RTB request or response body: its first JSON value
// when that is an object, written back compactly with sorted members; "null"
// otherwise.
std::string CanonicalRtbBody(std::string_view body);

}  // namespace analytics::clickClient
