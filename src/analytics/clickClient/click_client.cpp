#include "analytics/clickClient/click_client.h"

#include <optional>

#include "analytics/clickClient/event_values.h"
#include "analytics/tracking/tracking.h"
#include "analytics/validation/uuid_column.h"
#include "common/json_binding.h"

namespace analytics::clickClient {
using validation::StringToUUID;

void FillIds(const EventKeys& keys, tracking::EventIds& row) {
  row.Request_id = StringToUUID(keys.request_id);
  row.Publisher_id = StringToUUID(keys.publisher_id);
  row.Adunit_id = StringToUUID(keys.adunit_id);
  row.Provider_id = StringToUUID(keys.provider_id);
  row.Adsource_id = StringToUUID(keys.adsource_id);
  row.Tag_temp_id = StringToUUID(keys.tag_temp_id);
  row.Tag_id = StringToUUID(keys.tag_id);
  row.Provider_src_id = validation::OptionalUUID(keys.provider_src_id);
}

boost::asio::awaitable<void> Track_request(EventKeys keys, std::int8_t count) {
  tracking::Track_Request row;
  FillIds(keys, row);
  row.Req_count = count;
  co_await tracking::Track_req(std::move(row));
}

boost::asio::awaitable<void> Track_response(EventKeys keys, std::int8_t count) {
  tracking::Track_Response row;
  FillIds(keys, row);
  row.Res_count = count;
  co_await tracking::Track_res(std::move(row));
}

boost::asio::awaitable<void> Track_counts(EventBatch batch) {
  std::vector<tracking::Track_Request> requests(batch.requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    FillIds(batch.requests[i].keys, requests[i]);
    requests[i].Req_count = batch.requests[i].count;
  }
  std::vector<tracking::Track_Response> responses(batch.responses.size());
  for (std::size_t i = 0; i < responses.size(); ++i) {
    FillIds(batch.responses[i].keys, responses[i]);
    responses[i].Res_count = batch.responses[i].count;
  }
  co_await tracking::Track_counts(std::move(requests), std::move(responses));
}

boost::asio::awaitable<void> Track_win(EventKeys keys, std::int8_t count) {
  tracking::Track_Win row;
  FillIds(keys, row);
  row.Win_count = count;
  co_await tracking::Track_win(std::move(row));
}

boost::asio::awaitable<void> View_Imp(EventKeys keys) {
  tracking::Data_bkt_viewImp row;
  FillIds(keys, row);
  row.Viewable_imp_count = 1;
  co_await tracking::Viewable_insert(std::move(row));
}

boost::asio::awaitable<void> Track_Video_Events(EventKeys keys, std::string event) {
  tracking::Data_bkt_events row;
  FillIds(keys, row);
  const VideoCounters counters = CountersForEvent(event);
  row.Start = counters.start;
  row.FivesView = counters.five_s_view;
  row.FirstQuartile = counters.first_quartile;
  row.MidPoint = counters.midpoint;
  row.ThirdQuartile = counters.third_quartile;
  row.Complete = counters.complete;
  co_await tracking::Video_events(std::move(row));
}

boost::asio::awaitable<void> Click(EventKeys keys) {
  tracking::Data_bkt_c row;
  FillIds(keys, row);
  row.Clk_count = 1;
  co_await tracking::Click_insert(std::move(row));
}

boost::asio::awaitable<void> Track_ad_request(AdRequestValues values) {
  tracking::Track_ad_request row;
  row.Request_id = StringToUUID(values.request_id);
  row.Adunit_id = StringToUUID(values.adunit_id);
  row.Publisher_id = StringToUUID(values.publisher_id);
  row.Tag_temp_id = StringToUUID(values.tag_temp_id);
  row.Tag_id = StringToUUID(values.tag_id);
  row.Ip = std::move(values.ip);
  row.Domain = std::move(values.domain);
  row.Country_code = std::move(values.country_code);
  row.Country_Name = std::move(values.country_name);
  row.Os = std::move(values.os);
  row.Environment = values.environment;
  co_await tracking::Track_ad_req(std::move(row));
}

std::string CanonicalRtbBody(std::string_view body) {
  common::JsonValue value;
  (void)common::DecodeFirstJson(body, value);
  if (!value.IsObject()) return "null";  // empty, malformed, or not an object
  return common::EncodeJson(value).text;
}

boost::asio::awaitable<void> RtbReq(std::string request_id, std::string data) {
  tracking::Rtb_requests row;
  row.Request_id = StringToUUID(request_id);
  row.Data = std::move(data);
  co_await tracking::Rtb_Req(std::move(row));
}

boost::asio::awaitable<void> RtbRes(std::string request_id, std::string data) {
  tracking::Rtb_response row;
  row.Request_id = StringToUUID(request_id);
  row.Data = std::move(data);
  co_await tracking::Rtb_Res(std::move(row));
}

catalogue::EventSink DeliveryEventSink() {
  catalogue::EventSink sink;
  sink.track_request = Track_request;
  sink.track_response = Track_response;
  sink.track_win = Track_win;
  sink.track_ad_request = Track_ad_request;
  sink.track_counts = Track_counts;
  return sink;
}

}  // namespace analytics::clickClient
