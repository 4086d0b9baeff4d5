#include "handler/event_guard.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cmath>

#include "common/number.h"
#include "common/url_signing.h"
#include "configuration/settings.h"
#include "metrics/metrics.h"
#include "redisclient/redisclient.h"
#include "redisclient/roles.h"

namespace handler {
namespace {

namespace asio = boost::asio;

std::string OnceKey(TrackingRoute route, std::string_view request_id, std::string_view source_id,
                    std::string_view detail) {
  std::string key = "tv_once:";
  key += metrics::TrackingRouteLabel(route).substr(1);
  key += ':';
  key += request_id;
  key += ':';
  key += source_id;
  if (!detail.empty()) {
    key += ':';
    key += detail;
  }
  return key;
}

}  // namespace

void CountEvent(TrackingRoute route, TrackingOutcome outcome) {
  metrics::Process().tracking.Record(route, outcome);
}

TrackingOutcome CheckSigned(const net::HttpRequest& request, TrackingRoute route) {
  TrackingOutcome outcome = TrackingOutcome::kStored;
  switch (common::UrlSigning().Check(request.path, request.query)) {
    case common::SignatureCheck::kValid:
      return TrackingOutcome::kStored;
    case common::SignatureCheck::kMissing:
      outcome = TrackingOutcome::kUnsigned;
      break;
    case common::SignatureCheck::kForged:
      outcome = TrackingOutcome::kForged;
      break;
    case common::SignatureCheck::kExpired:
      outcome = TrackingOutcome::kExpired;
      break;
  }
  CountEvent(route, outcome);
  return outcome;
}

asio::awaitable<bool> ClaimOnce(TrackingRoute route, std::string_view request_id, std::string_view source_id,
                                std::string_view detail) {
  // The key outlives the address it guards, which is refused once expired.
  const long ttl = configuration::Current().tracking_url_lifetime_s + 60;
  // Built before the co_await: GCC 12 mishandles braced lists inside one.
  net::RedisCommand command{"SET", OnceKey(route, request_id, source_id, detail), "1", "NX", "EX",
                            std::to_string(ttl)};
  const net::RedisResult result = co_await redisclient::CappingAccess().For(source_id).Command(std::move(command));
  if (result.ok()) co_return true;
  if (result.error == net::kRedisNil) {
    CountEvent(route, TrackingOutcome::kReplayed);
    co_return false;
  }
  metrics::Process().tracking.once_unchecked.Add();
  co_return true;
}

asio::awaitable<bool> WasCounted(TrackingRoute route, std::string_view request_id, std::string_view source_id) {
  const std::string key = OnceKey(route, request_id, source_id, std::string_view());
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int attempt = 0;; ++attempt) {
    net::RedisCommand command{"EXISTS", key};
    const net::RedisResult result = co_await redisclient::CappingAccess().For(source_id).Command(std::move(command));
    if (!result.ok()) co_return true;
    if (result.reply.integer == 1) co_return true;
    if (attempt == 20) co_return false;
    timer.expires_after(std::chrono::milliseconds(100));
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

std::optional<std::int8_t> ReadFlagCount(std::string_view text) {
  if (text.empty() || text == "0") return std::int8_t{0};
  if (text == "1") return std::int8_t{1};
  return std::nullopt;
}

std::optional<double> ReadPrice(std::string_view text, double ceiling) {
  const common::ParsedFloat price = common::ParseFloat(text);
  if (!price.error.empty() || !std::isfinite(price.value) || price.value < 0 || price.value > ceiling) {
    return std::nullopt;
  }
  return price.value;
}

}  // namespace handler
