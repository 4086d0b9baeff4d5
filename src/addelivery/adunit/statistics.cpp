#include "addelivery/adunit/statistics.h"

#include <boost/asio/co_spawn.hpp>
#include <charconv>
#include <cstdint>
#include <exception>
#include <string_view>
#include <utility>

#include "common/console.h"

namespace addelivery::adunit {

namespace asio = boost::asio;
namespace click = analytics::clickClient;

namespace {

// A small decimal integer, the whole text; nothing otherwise.
bool ParseInt8(std::string_view text, std::int8_t& out) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < INT8_MIN || value > INT8_MAX) return false;
  out = static_cast<std::int8_t>(value);
  return true;
}

// Runs `task` detached on `executor`; an exception ends up as one printed line.
void SpawnStatistic(const asio::any_io_executor& executor, asio::awaitable<void> task, const char* name) {
  asio::co_spawn(executor, std::move(task), [name](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      common::Out(std::string(name) + " statistic failed: " + e.what());
    } catch (...) {
      common::Out(std::string(name) + " statistic failed");
    }
  });
}

}  // namespace

click::AdRequestValues AdRequestValuesOf(const structure::ToviraOutput& ctx) {
  click::AdRequestValues values;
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

click::EventKeys SourceKeysOf(const structure::ToviraOutput& ctx, const structure::AdSourceDetails& source) {
  click::EventKeys keys;
  keys.request_id = source.Request_id;
  keys.publisher_id = ctx.Adunit_details.Publisher;
  keys.adunit_id = ctx.Adunit_details.Adunit_id;
  keys.provider_id = source.Provider;
  keys.adsource_id = source.Adsourceid;
  keys.tag_temp_id = ctx.Tag_Generation.Template_id;
  keys.tag_id = ctx.Tag_Generation.Tag_id;
  keys.provider_src_id = source.Provider_Src_id;
  return keys;
}

void TrackAdReq_N(const asio::any_io_executor& executor, const structure::ToviraOutputPtr& ctx) {
  SpawnStatistic(executor, click::Track_ad_request(AdRequestValuesOf(*ctx)), "ad request");
}

void RequestStats_N(const asio::any_io_executor& executor, const structure::ToviraOutputPtr& ctx,
                    const structure::AdSourceDetails& source) {
  SpawnStatistic(executor, click::Track_request(SourceKeysOf(*ctx, source), 1), "request");
}

void ResponseStats_N(const asio::any_io_executor& executor, const structure::ToviraOutputPtr& ctx,
                     const structure::AdSourceDetails& source, const std::string& count) {
  std::int8_t n = 0;
  if (!ParseInt8(count, n)) {
    common::Out("response statistic: count is not an integer: " + count);
    return;
  }
  SpawnStatistic(executor, click::Track_response(SourceKeysOf(*ctx, source), n), "response");
}

}  // namespace addelivery::adunit
