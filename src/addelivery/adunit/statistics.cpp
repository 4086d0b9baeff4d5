#include "addelivery/adunit/statistics.h"

#include <cstdint>
#include <mutex>
#include <string_view>

#include "addelivery/structure/event_keys_of.h"
#include "catalogue/event_sink.h"
#include "common/console.h"
#include "common/number.h"
#include "common/spawn.h"

namespace addelivery::adunit {

namespace asio = boost::asio;

namespace {

// A small decimal integer, the whole text; nothing otherwise.
bool ParseInt8(std::string_view text, std::int8_t& out) {
  const common::ParsedInt parsed = common::ParseInt(text);
  if (!parsed.error.empty() || parsed.value < INT8_MIN || parsed.value > INT8_MAX) return false;
  out = static_cast<std::int8_t>(parsed.value);
  return true;
}

}  // namespace

catalogue::AdRequestValues AdRequestValuesOf(const structure::ToviraOutput& ctx) {
  catalogue::AdRequestValues values;
  values.request_id = ctx.Request_Id;
  values.adunit_id = ctx.Adunit_details.Adunit_id;
  values.publisher_id = ctx.Adunit_details.Publisher;
  values.tag_temp_id = ctx.Tag_Generation.Template_id;
  values.tag_id = ctx.Tag_Generation.Tag_id;
  const auto& visitor = ctx.Globalvariable;
  if (!ParseInt8(visitor.Environment, values.environment)) values.environment = 0;
  values.ip = visitor.Ip_address;
  values.domain = visitor.Source;
  values.country_code = visitor.Country_code;
  values.country_name = visitor.Country_name;
  values.os = visitor.Os;
  return values;
}

void TrackAdReq_N(const asio::any_io_executor& executor, const structure::ToviraOutputPtr& ctx) {
  const auto& record = catalogue::Events().track_ad_request;
  if (record) common::SpawnDetached(executor, record(AdRequestValuesOf(*ctx)), "ad request statistic failed");
}

void RequestStats_N(const asio::any_io_executor&, const structure::ToviraOutputPtr& ctx,
                    const structure::AdSourceDetails& source) {
  catalogue::CountedEvent event{structure::EventKeysOf(*ctx, source), 1};
  std::lock_guard lock(ctx->Counts.mu);
  ctx->Counts.batch.requests.push_back(std::move(event));
}

void ResponseStats_N(const asio::any_io_executor&, const structure::ToviraOutputPtr& ctx,
                     const structure::AdSourceDetails& source, const std::string& count) {
  std::int8_t n = 0;
  if (!ParseInt8(count, n)) {
    common::Warn("response statistic: count is not an integer: " + count);
    return;
  }
  catalogue::CountedEvent event{structure::EventKeysOf(*ctx, source), n};
  std::lock_guard lock(ctx->Counts.mu);
  ctx->Counts.batch.responses.push_back(std::move(event));
}

void RecordPendingCounts(const asio::any_io_executor& executor, structure::ToviraOutput& ctx) {
  catalogue::EventBatch batch;
  {
    std::lock_guard lock(ctx.Counts.mu);
    batch.requests.swap(ctx.Counts.batch.requests);
    batch.responses.swap(ctx.Counts.batch.responses);
  }
  const auto& record = catalogue::Events().track_counts;
  if (!batch.empty() && record)
    common::SpawnDetached(executor, record(std::move(batch)), "request statistics failed");
}

}  // namespace addelivery::adunit
