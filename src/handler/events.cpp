#include "handler/events.h"

#include "analytics/clickClient/click_client.h"
#include "analytics/clickClient/event_values.h"
#include "analytics/clickClient/impression.h"
#include "analytics/clickClient/impression_split.h"
#include "common/console.h"
#include "handler/cors.h"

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

}  // namespace

boost::asio::awaitable<void> Request_Count(const net::RequestPtr& request, net::HttpResponse& response) {
  SetCorsHeaders(*request, OriginSource::kAny, response);
  co_await cc::Track_request(ReadKeys(request->query, kCounterKeys),
                             cc::CountFromText(request->query.Get("req_count")));
}

boost::asio::awaitable<void> Response_Count(const net::RequestPtr& request, net::HttpResponse& response) {
  SetCorsHeaders(*request, OriginSource::kAny, response);
  co_await cc::Track_response(ReadKeys(request->query, kCounterKeys),
                              cc::CountFromText(request->query.Get("res_count")));
}

boost::asio::awaitable<void> Win_Count(const net::RequestPtr& request, net::HttpResponse& response) {
  SetCorsHeaders(*request, OriginSource::kAny, response);
  co_await cc::Track_win(ReadKeys(request->query, kCounterKeys),
                         cc::CountFromText(request->query.Get("won_count")));
}

boost::asio::awaitable<void> AdViewImp(const net::RequestPtr& request, net::HttpResponse& response) {
  SetCorsHeaders(*request, OriginSource::kAny, response);
  co_await cc::View_Imp(ReadKeys(request->query, kViewKeys));
}

boost::asio::awaitable<void> Event_Tracking(const net::RequestPtr& request, net::HttpResponse& response) {
  SetCorsHeaders(*request, OriginSource::kAny, response);
  co_await cc::Track_Video_Events(ReadKeys(request->query, kEventKeys), request->query.Get("event"));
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
  co_await cc::Click(std::move(keys));
  // Only web pages are followed: another scheme (javascript:, data:) or a
  // control character would turn the tracker into a script or header
  // injection, so such a click is recorded and answered without a redirect.
  if (redirect && cc::IsSafeRedirect(url)) {
    response.status = 302;
    response.Set("Location", cc::RedirectLocation(url, request->path));
  }
}

boost::asio::awaitable<void> TrackAdRequest(const net::RequestPtr& request, net::HttpResponse& response) {
  SetCorsHeaders(*request, OriginSource::kAny, response);
  const common::Query& q = request->query;
  // Built before the co_await: GCC 12 miscompiles braced temporaries inside
  // a co_await expression (they are destroyed twice).
  cc::AdRequestValues values{
      q.Get("req_id"),       q.Get("adunit_id"), q.Get("publisher_id"),
      q.Get("tagtempid"),    q.Get("tagid"),     cc::CountFromText(q.Get("environment")),
      q.Get("ip"),           q.Get("domain"),    q.Get("country_code"),
      q.Get("country_name"), q.Get("os")};
  co_await cc::Track_ad_request(std::move(values));
}

boost::asio::awaitable<void> AdImp(const net::RequestPtr& request, net::HttpResponse& response) {
  SetCorsHeaders(*request, OriginSource::kAny, response);
  const common::Query& q = request->query;
  // A price that is not a finite number >= 0 counts as 0; the row is still
  // written.
  const common::ParsedFloat won_price = cc::ReadWonPrice(q.Get("won_price"));
  if (!won_price.error.empty()) common::Warn("/Impression: " + won_price.error + ", counted as 0");
  (void)co_await cc::Win_Imp(ReadKeys(q, kCounterKeys), won_price.value, q.Get("res_cur"), q.Get("owned_by"));
}

boost::asio::awaitable<void> RtbRequest(const net::RequestPtr& request, net::HttpResponse& response) {
  SetCorsHeaders(*request, OriginSource::kLoc, response);
  co_await cc::RtbReq(request->query.Get("req_id"), cc::CanonicalRtbBody(request->body));
}

boost::asio::awaitable<void> RtbResponse(const net::RequestPtr& request, net::HttpResponse& response) {
  SetCorsHeaders(*request, OriginSource::kLoc, response);
  co_await cc::RtbRes(request->query.Get("req_id"), cc::CanonicalRtbBody(request->body));
}

}  // namespace handler
