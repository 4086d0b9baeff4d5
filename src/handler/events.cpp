#include "handler/events.h"

#include "analytics/clickClient/click_client.h"
#include "analytics/clickClient/event_values.h"
#include "analytics/clickClient/impression.h"
#include "analytics/clickClient/impression_split.h"
#include "common/console.h"
#include "common/number.h"
#include "common/text.h"
#include "common/url_signing.h"
#include "configuration/settings.h"
#include "handler/cors.h"
#include "handler/event_guard.h"

namespace handler {
namespace {

namespace cc = analytics::clickClient;

// The query keys that carry the eight ids, in id order: request,
// publisher, ad unit, provider, ad source, tag template, tag, provider
// source. Each endpoint spells some of them its own way.
struct KeyNames {
  const char* request_id;
  const char* publisher_id;
  const char* adunit_id;
  const char* provider_id;
  const char* adsource_id;
  const char* tag_temp_id;
  const char* tag_id;
  const char* provider_src_id;
};

constexpr KeyNames kCounterKeys{"req_id",      "publisher_id", "adunit_id", "provider_id",
                                "adsource_id", "tagtempid",    "tagid",     "pro_src_id"};
constexpr KeyNames kViewKeys{"req_id",      "publisher_id", "adunit_id", "provider_id",
                             "adsource_id", "tagtemp_id",   "tag_id",    "pro_src_id"};
constexpr KeyNames kEventKeys{"req_id",      "publisher_id", "adunitid", "provider_id",
                              "adsource_id", "tagtempid",    "tagid",    "pro_src_id"};
constexpr KeyNames kClickKeys{"requestid",  "Publisherid", "adunitid", "Providerid",
                              "adsourceid", "tagtempid",   "tagid",    "pro_src_id"};

cc::EventKeys ReadKeys(const common::Query& query, const KeyNames& names) {
  return cc::EventKeys{query.Get(names.request_id),  query.Get(names.publisher_id),
                       query.Get(names.adunit_id),   query.Get(names.provider_id),
                       query.Get(names.adsource_id), query.Get(names.tag_temp_id),
                       query.Get(names.tag_id),      query.Get(names.provider_src_id)};
}

// The detail of an event that has none. Passed by name: GCC 12 destroys a
// braced temporary inside a co_await expression twice.
constexpr std::string_view kNoDetail;

using Counter = boost::asio::awaitable<void> (*)(cc::EventKeys, std::int8_t);

// The three counters: a signed address, a count of 0 or 1, once per
// request and source.
boost::asio::awaitable<void> Count(const net::HttpRequest& request, TrackingRoute route,
                                   std::string_view count_key, Counter record) {
  const std::optional<std::int8_t> count = ReadFlagCount(request.query.Get(count_key));
  if (CheckSigned(request, route) != TrackingOutcome::kStored) co_return;
  if (!count) {
    CountEvent(route, TrackingOutcome::kInvalid);
    co_return;
  }
  const cc::EventKeys keys = ReadKeys(request.query, kCounterKeys);
  if (!co_await ClaimOnce(route, keys.request_id, keys.adsource_id, kNoDetail)) co_return;
  co_await record(keys, *count);
  CountEvent(route, TrackingOutcome::kStored);
}

// The won price of an impression that the server wrote into the address:
// the catalogue's or the bid's (text that is no price counts as 0, as it
// always did), within the ceiling.
std::optional<double> ServerPrice(const common::Query& q, double ceiling) {
  const common::ParsedFloat won_price = cc::ReadWonPrice(q.Get("won_price"));
  if (!won_price.error.empty()) common::Warn("/Impression: " + won_price.error + ", counted as 0");
  if (won_price.value > ceiling) return std::nullopt;
  return won_price.value;
}

}  // namespace

boost::asio::awaitable<void> Request_Count(const net::RequestPtr& request, net::HttpResponse& response) {
  SetCorsHeaders(*request, OriginSource::kAny, response);
  co_await Count(*request, TrackingRoute::kAdRequest, "req_count", cc::Track_request);
}

boost::asio::awaitable<void> Response_Count(const net::RequestPtr& request, net::HttpResponse& response) {
  SetCorsHeaders(*request, OriginSource::kAny, response);
  co_await Count(*request, TrackingRoute::kAdResponse, "res_count", cc::Track_response);
}

boost::asio::awaitable<void> Win_Count(const net::RequestPtr& request, net::HttpResponse& response) {
  SetCorsHeaders(*request, OriginSource::kAny, response);
  co_await Count(*request, TrackingRoute::kAdWin, "won_count", cc::Track_win);
}

boost::asio::awaitable<void> AdViewImp(const net::RequestPtr& request, net::HttpResponse& response) {
  SetCorsHeaders(*request, OriginSource::kAny, response);
  if (CheckSigned(*request, TrackingRoute::kViewable) != TrackingOutcome::kStored) co_return;
  cc::EventKeys keys = ReadKeys(request->query, kViewKeys);
  if (!co_await ClaimOnce(TrackingRoute::kViewable, keys.request_id, keys.adsource_id, kNoDetail)) co_return;
  co_await cc::View_Imp(std::move(keys));
  CountEvent(TrackingRoute::kViewable, TrackingOutcome::kStored);
}

boost::asio::awaitable<void> Event_Tracking(const net::RequestPtr& request, net::HttpResponse& response) {
  SetCorsHeaders(*request, OriginSource::kAny, response);
  const std::string& event = request->query.Get("event");
  if (CheckSigned(*request, TrackingRoute::kEvent) != TrackingOutcome::kStored) co_return;
  // The page names the event; only the six known names make a row.
  const cc::VideoCounters c = cc::CountersForEvent(event);
  if (c.start + c.five_s_view + c.first_quartile + c.midpoint + c.third_quartile + c.complete == 0) {
    CountEvent(TrackingRoute::kEvent, TrackingOutcome::kInvalid);
    co_return;
  }
  cc::EventKeys keys = ReadKeys(request->query, kEventKeys);
  if (!co_await ClaimOnce(TrackingRoute::kEvent, keys.request_id, keys.adsource_id, event)) co_return;
  co_await cc::Track_Video_Events(std::move(keys), event);
  CountEvent(TrackingRoute::kEvent, TrackingOutcome::kStored);
}

boost::asio::awaitable<void> AdClick(const net::RequestPtr& request, net::HttpResponse& response) {
  SetCorsHeaders(*request, OriginSource::kAny, response);
  const common::Query& query = request->query;
  cc::EventKeys keys;
  std::string url;
  bool redirect = false;
  if (cc::IsPackedClick(query.Get("requestid"))) {
    auto packed = cc::ParsePackedClick(query.Get("requestid"));
    keys = cc::EventKeys{packed.request_id,  packed.publisher_id, packed.adunit_id, packed.provider_id,
                         packed.adsource_id, packed.tag_temp_id,  packed.tag_id,    packed.provider_src_id};
    url = std::move(packed.url);
    redirect = true;
  } else {
    keys = ReadKeys(query, kClickKeys);
    url = query.Get("url");
    redirect = !url.empty();
  }
  const TrackingOutcome signature = CheckSigned(*request, TrackingRoute::kClick);
  if (signature != TrackingOutcome::kStored && signature != TrackingOutcome::kExpired) {
    // Not an address of ours: its target is whatever the sender wanted, so
    // the visitor goes to the platform's own page instead.
    if (redirect) {
      response.status = 302;
      response.Set("Location", configuration::Current().click_default_url);
    }
    co_return;
  }
  // An expired click is not counted, but its landing page is still the
  // catalogue's and the visitor still gets there.
  if (signature == TrackingOutcome::kStored &&
      co_await ClaimOnce(TrackingRoute::kClick, keys.request_id, keys.adsource_id, kNoDetail)) {
    co_await cc::Click(std::move(keys));
    CountEvent(TrackingRoute::kClick, TrackingOutcome::kStored);
  }
  // Only web pages are followed: another scheme (javascript:, data:) or a
  // control character would turn the tracker into a script or header
  // injection, so such a click is answered without a redirect.
  if (redirect && cc::IsSafeRedirect(url)) {
    response.status = 302;
    response.Set("Location", cc::RedirectLocation(url, request->path));
  }
}

boost::asio::awaitable<void> TrackAdRequest(const net::RequestPtr& request, net::HttpResponse& response) {
  SetCorsHeaders(*request, OriginSource::kAny, response);
  const common::Query& q = request->query;
  if (CheckSigned(*request, TrackingRoute::kTrackAdRequest) != TrackingOutcome::kStored) co_return;
  const common::ParsedInt environment = common::ParseInt(q.Get("environment"));
  if (!q.Get("environment").empty() &&
      (!environment.error.empty() || environment.value < 0 || environment.value > 127)) {
    CountEvent(TrackingRoute::kTrackAdRequest, TrackingOutcome::kInvalid);
    co_return;
  }
  // Built before the co_await: GCC 12 miscompiles braced temporaries inside
  // a co_await expression (they are destroyed twice).
  cc::AdRequestValues values{q.Get("req_id"),
                             q.Get("adunit_id"),
                             q.Get("publisher_id"),
                             q.Get("tagtempid"),
                             q.Get("tagid"),
                             static_cast<std::int8_t>(environment.value),
                             common::CleanText(q.Get("ip")),
                             common::CleanText(q.Get("domain")),
                             common::CleanText(q.Get("country_code")),
                             common::CleanText(q.Get("country_name")),
                             common::CleanText(q.Get("os"))};
  if (!co_await ClaimOnce(TrackingRoute::kTrackAdRequest, values.request_id, values.adunit_id, kNoDetail)) co_return;
  co_await cc::Track_ad_request(std::move(values));
  CountEvent(TrackingRoute::kTrackAdRequest, TrackingOutcome::kStored);
}

boost::asio::awaitable<void> AdImp(const net::RequestPtr& request, net::HttpResponse& response) {
  SetCorsHeaders(*request, OriginSource::kAny, response);
  const common::Query& q = request->query;
  if (CheckSigned(*request, TrackingRoute::kImpression) != TrackingOutcome::kStored) co_return;
  cc::EventKeys keys = ReadKeys(q, kCounterKeys);
  const double ceiling = static_cast<double>(configuration::Current().tracking_max_price);
  std::optional<double> price;
  if (common::IsPageSupplied(q, "won_price")) {
    // The page appended the price of the winning bid: a price within the
    // ceiling, for a request and source whose win was counted.
    price = ReadPrice(q.Get("won_price"), ceiling);
    if (price && !co_await WasCounted(TrackingRoute::kAdWin, keys.request_id, keys.adsource_id)) price.reset();
  } else {
    price = ServerPrice(q, ceiling);
  }
  if (!price) {
    CountEvent(TrackingRoute::kImpression, TrackingOutcome::kInvalid);
    co_return;
  }
  if (!co_await ClaimOnce(TrackingRoute::kImpression, keys.request_id, keys.adsource_id, kNoDetail)) co_return;
  const cc::ImpressionOutcome outcome =
      co_await cc::Win_Imp(std::move(keys), *price, q.Get("res_cur"), q.Get("owned_by"));
  CountEvent(TrackingRoute::kImpression, outcome == cc::ImpressionOutcome::kStored ? TrackingOutcome::kStored
                                         : outcome == cc::ImpressionOutcome::kHeld ? TrackingOutcome::kHeld
                                                                                   : TrackingOutcome::kInvalid);
}

namespace {

// An RTB body of a signed address, within its size bound.
bool RtbBodyAcceptable(const net::HttpRequest& request, TrackingRoute route) {
  if (CheckSigned(request, route) != TrackingOutcome::kStored) return false;
  if (request.body.size() > static_cast<std::size_t>(configuration::Current().rtb_log_max_body_bytes)) {
    CountEvent(route, TrackingOutcome::kInvalid);
    return false;
  }
  return true;
}

}  // namespace

boost::asio::awaitable<void> RtbRequest(const net::RequestPtr& request, net::HttpResponse& response) {
  SetCorsHeaders(*request, OriginSource::kLoc, response);
  if (!RtbBodyAcceptable(*request, TrackingRoute::kRtbRequest)) co_return;
  // One body per request: the key names no source.
  const std::string& request_id = request->query.Get("req_id");
  if (!co_await ClaimOnce(TrackingRoute::kRtbRequest, request_id, kNoDetail, kNoDetail)) co_return;
  co_await cc::RtbReq(request_id, cc::CanonicalRtbBody(request->body));
  CountEvent(TrackingRoute::kRtbRequest, TrackingOutcome::kStored);
}

boost::asio::awaitable<void> RtbResponse(const net::RequestPtr& request, net::HttpResponse& response) {
  SetCorsHeaders(*request, OriginSource::kLoc, response);
  if (!RtbBodyAcceptable(*request, TrackingRoute::kRtbResponse)) co_return;
  // One body per request: the key names no source.
  const std::string& request_id = request->query.Get("req_id");
  if (!co_await ClaimOnce(TrackingRoute::kRtbResponse, request_id, kNoDetail, kNoDetail)) co_return;
  co_await cc::RtbRes(request_id, cc::CanonicalRtbBody(request->body));
  CountEvent(TrackingRoute::kRtbResponse, TrackingOutcome::kStored);
}

}  // namespace handler
