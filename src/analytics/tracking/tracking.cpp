#include "analytics/tracking/tracking.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "analytics/clickConnect/click_connect.h"

namespace analytics::tracking {
namespace {

namespace asio = boost::asio;
using analytics::clickConnect::Table;
using net::clickhouse::ColumnSpec;
using net::clickhouse::ColumnType;
using net::clickhouse::DateTime;
using net::clickhouse::Row;

// date_time and the eight identifier columns, then `extra`.
Table EventTable(std::string name, ColumnType extra_type, std::initializer_list<const char*> extra) {
  Table table{std::move(name),
              {{"date_time", ColumnType::kDateTime},
               {"request_id", ColumnType::kUuid},
               {"publisher_id", ColumnType::kUuid},
               {"adunit_id", ColumnType::kUuid},
               {"provider_id", ColumnType::kUuid},
               {"adsource_id", ColumnType::kUuid},
               {"tag_temp_id", ColumnType::kUuid},
               {"tag_id", ColumnType::kUuid},
               {"provider_src_id", ColumnType::kUuid}}};
  for (const char* column : extra) table.columns.push_back({column, extra_type});
  return table;
}

DateTime ToDateTime(std::chrono::system_clock::time_point t) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return DateTime{static_cast<std::uint32_t>(std::clamp<std::int64_t>(seconds, 0, UINT32_MAX))};
}

Row EventRow(const EventIds& ids) {
  return Row{ToDateTime(ids.Date_time), ids.Request_id,  ids.Publisher_id, ids.Adunit_id,
             ids.Provider_id,           ids.Adsource_id, ids.Tag_temp_id,  ids.Tag_id,
             ids.Provider_src_id};
}

// GCC 12 cannot hold an initializer_list across a suspension point, so the
// extra values are appended one by one.
template <typename... Extra>
Row EventRow(const EventIds& ids, Extra... extra) {
  Row row = EventRow(ids);
  (row.emplace_back(extra), ...);
  return row;
}

// Braced lists are built outside the coroutines (see EventRow).
const Table& AdRequestTable() {
  static const Table kTable{"tv_track_ad_requests",
                            {{"date_time", ColumnType::kDateTime},
                             {"request_id", ColumnType::kUuid},
                             {"tag_temp_id", ColumnType::kUuid},
                             {"tag_id", ColumnType::kUuid},
                             {"publisher_id", ColumnType::kUuid},
                             {"adunit_id", ColumnType::kUuid},
                             {"ip", ColumnType::kString},
                             {"domain", ColumnType::kString},
                             {"country_code", ColumnType::kString},
                             {"country_name", ColumnType::kString},
                             {"os", ColumnType::kString},
                             {"environment", ColumnType::kInt8}}};
  return kTable;
}

Row AdRequestRow(Track_ad_request row) {
  return Row{ToDateTime(row.Date_time),
             row.Request_id,
             row.Tag_temp_id,
             row.Tag_id,
             row.Publisher_id,
             row.Adunit_id,
             std::move(row.Ip),
             std::move(row.Domain),
             std::move(row.Country_code),
             std::move(row.Country_Name),
             std::move(row.Os),
             row.Environment};
}

const Table& RequestTable() {
  static const Table kTable = EventTable("tv_requests_stats", ColumnType::kInt8, {"req_count"});
  return kTable;
}

const Table& ResponseTable() {
  static const Table kTable = EventTable("tv_response_stats", ColumnType::kInt8, {"res_count"});
  return kTable;
}

Table RtbTable(std::string name) {
  return Table{std::move(name),
               {{"date_time", ColumnType::kDateTime},
                {"request_id", ColumnType::kUuid},
                {"data", ColumnType::kString}}};
}

Row RtbRow(std::chrono::system_clock::time_point date_time, const Uuid& request_id, std::string data) {
  return Row{ToDateTime(date_time), request_id, std::move(data)};
}

Table ImpressionTable() {
  Table table = EventTable("tv_data_bkt_m", ColumnType::kInt8, {"imp_count"});
  for (const char* column : {"won_price", "pub_rev", "pub_rev_usd", "admin_rev", "gross_rev"}) {
    table.columns.push_back({column, ColumnType::kFloat64});
  }
  return table;
}

Table VideoEventTable() {
  return EventTable("tv_data_bkt_event", ColumnType::kUInt32,
                    {"start", "5sView", "firstQuartile", "midpoint", "thirdQuartile", "complete"});
}

}  // namespace

asio::awaitable<Status> Track_req(Track_Request row) {
  co_return co_await clickConnect::Insert(RequestTable(), EventRow(row, row.Req_count));
}

asio::awaitable<Status> Track_res(Track_Response row) {
  co_return co_await clickConnect::Insert(ResponseTable(), EventRow(row, row.Res_count));
}

asio::awaitable<Status> Track_counts(std::vector<Track_Request> requests, std::vector<Track_Response> responses) {
  std::vector<clickConnect::TableRows> batch(2);
  batch[0].table = &RequestTable();
  batch[0].rows.reserve(requests.size());
  for (const Track_Request& row : requests) batch[0].rows.push_back(EventRow(row, row.Req_count));
  batch[1].table = &ResponseTable();
  batch[1].rows.reserve(responses.size());
  for (const Track_Response& row : responses) batch[1].rows.push_back(EventRow(row, row.Res_count));
  co_return co_await clickConnect::InsertBatch(std::move(batch));
}

asio::awaitable<Status> Track_win(Track_Win row) {
  static const Table kTable = EventTable("tv_win_stats", ColumnType::kInt8, {"win_count"});
  co_return co_await clickConnect::Insert(kTable, EventRow(row, row.Win_count));
}

asio::awaitable<Status> Click_insert(Data_bkt_c row) {
  static const Table kTable = EventTable("tv_data_bkt_c", ColumnType::kInt8, {"clk_count"});
  co_return co_await clickConnect::Insert(kTable, EventRow(row, row.Clk_count));
}

asio::awaitable<Status> Viewable_insert(Data_bkt_viewImp row) {
  static const Table kTable = EventTable("tv_data_bkt_v", ColumnType::kInt8, {"view_count"});
  co_return co_await clickConnect::Insert(kTable, EventRow(row, row.Viewable_imp_count));
}

asio::awaitable<Status> Imp_insert(Data_bkt_m row) {
  static const Table kTable = ImpressionTable();
  co_return co_await clickConnect::Insert(kTable, EventRow(row, row.Imp_Count, row.Won_price, row.Pub_rev,
                                                           row.Pub_rev_usd, row.Admin_rev, row.Gross_rev));
}

asio::awaitable<Status> Video_events(Data_bkt_events row) {
  static const Table kTable = VideoEventTable();
  co_return co_await clickConnect::Insert(kTable, EventRow(row, row.Start, row.FivesView, row.FirstQuartile,
                                                           row.MidPoint, row.ThirdQuartile, row.Complete));
}

asio::awaitable<Status> Track_ad_req(Track_ad_request row) {
  co_return co_await clickConnect::Insert(AdRequestTable(), AdRequestRow(std::move(row)));
}

asio::awaitable<Status> Rtb_Req(Rtb_requests row) {
  static const Table kTable = RtbTable("tv_rtb_requests");
  co_return co_await clickConnect::Insert(kTable, RtbRow(row.Date_time, row.Request_id, std::move(row.Data)));
}

asio::awaitable<Status> Rtb_Res(Rtb_response row) {
  static const Table kTable = RtbTable("tv_rtb_responses");
  co_return co_await clickConnect::Insert(kTable, RtbRow(row.Date_time, row.Request_id, std::move(row.Data)));
}

}  // namespace analytics::tracking
