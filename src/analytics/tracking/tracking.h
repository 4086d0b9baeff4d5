#pragma once

// The analytics tables: one record per table holding one row, and one insert
// per table. Each insert writes its row through the process-wide recorder
// (analytics/clickConnect) and returns once the row is stored or lost; a
// failure has already been printed, so callers may ignore the result.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/uuid.h"
#include "net/clickhouse_wire.h"

namespace analytics::tracking {

using Status = net::clickhouse::Status;
using Uuid = common::Uuid;

// `date_time` and the eight identifier columns that most tables begin with,
// in column order. Malformed identifiers are stored as the nil UUID.
struct EventIds {
  std::chrono::system_clock::time_point Date_time = common::DefaultClock().Now();
  Uuid Request_id;
  Uuid Publisher_id;
  Uuid Adunit_id;
  Uuid Provider_id;
  Uuid Adsource_id;
  Uuid Tag_temp_id;
  Uuid Tag_id;
  Uuid Provider_src_id;
};

// "tv_requests_stats"
struct Track_Request : EventIds {
  std::int8_t Req_count = 0;
};
// "tv_response_stats"
struct Track_Response : EventIds {
  std::int8_t Res_count = 0;
};
// "tv_win_stats"
struct Track_Win : EventIds {
  std::int8_t Win_count = 0;
};
// "tv_data_bkt_c"
struct Data_bkt_c : EventIds {
  std::int8_t Clk_count = 0;
};
// "tv_data_bkt_v"; the count goes to column view_count.
struct Data_bkt_viewImp : EventIds {
  std::int8_t Viewable_imp_count = 0;
};
// "tv_data_bkt_m"
struct Data_bkt_m : EventIds {
  std::int8_t Imp_Count = 0;
  double Won_price = 0;
  double Pub_rev = 0;
  double Pub_rev_usd = 0;
  double Admin_rev = 0;
  double Gross_rev = 0;
};
// "tv_data_bkt_event": every row carries all six counters.
struct Data_bkt_events : EventIds {
  std::uint32_t Start = 0;
  std::uint32_t FivesView = 0;  // column 5sView
  std::uint32_t FirstQuartile = 0;
  std::uint32_t MidPoint = 0;
  std::uint32_t ThirdQuartile = 0;
  std::uint32_t Complete = 0;
};
// "tv_track_ad_requests". The table's column order is request, tag template,
// tag, publisher, ad unit; the insert places the members accordingly.
struct Track_ad_request {
  std::chrono::system_clock::time_point Date_time = common::DefaultClock().Now();
  Uuid Request_id;
  Uuid Adunit_id;
  Uuid Publisher_id;
  Uuid Tag_temp_id;
  Uuid Tag_id;
  std::string Ip;
  std::string Domain;
  std::string Country_code;
  std::string Country_Name;
  std::string Os;
  std::int8_t Environment = 0;
};
// "tv_rtb_requests"
struct Rtb_requests {
  std::chrono::system_clock::time_point Date_time = common::DefaultClock().Now();
  Uuid Request_id;
  std::string Data;
};
// "tv_rtb_responses"
struct Rtb_response {
  std::chrono::system_clock::time_point Date_time = common::DefaultClock().Now();
  Uuid Request_id;
  std::string Data;
};

boost::asio::awaitable<Status> Track_req(Track_Request row);
boost::asio::awaitable<Status> Track_res(Track_Response row);
boost::asio::awaitable<Status> Track_win(Track_Win row);
// Rows of both count tables at once (one request's screening), as one batch.
boost::asio::awaitable<Status> Track_counts(std::vector<Track_Request> requests,
                                            std::vector<Track_Response> responses);
boost::asio::awaitable<Status> Click_insert(Data_bkt_c row);
boost::asio::awaitable<Status> Viewable_insert(Data_bkt_viewImp row);
boost::asio::awaitable<Status> Imp_insert(Data_bkt_m row);
boost::asio::awaitable<Status> Video_events(Data_bkt_events row);
boost::asio::awaitable<Status> Track_ad_req(Track_ad_request row);
boost::asio::awaitable<Status> Rtb_Req(Rtb_requests row);
boost::asio::awaitable<Status> Rtb_Res(Rtb_response row);

}  // namespace analytics::tracking
