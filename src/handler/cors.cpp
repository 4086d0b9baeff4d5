#include "handler/cors.h"

#include <algorithm>

#include "common/url.h"
#include "configuration/settings.h"

namespace handler {

std::string AllowOrigin(const net::HttpRequest& request, OriginSource source) {
  std::string origin = "*";
  if (source == OriginSource::kAny) return origin;
  if (source == OriginSource::kOriginOrLoc) {
    // A bidder's call from the browser names its page's origin, which need
    // not be that of the page address it reports ("loc").
    // A sandboxed page sends "null", which names no origin.
    const auto from_header = common::Origin(request.HeaderOr("Origin"));
    if (from_header && from_header->rfind("://", 0) != 0) return *from_header;
    source = OriginSource::kLoc;
  }
  if (source != OriginSource::kRefererOnly) {
    if (auto from_loc = common::Origin(request.query.Get("loc"))) origin = std::move(*from_loc);
  }
  if (source != OriginSource::kLoc) {
    if (auto from_referer = common::Origin(request.HeaderOr("Referer"))) origin = std::move(*from_referer);
  }
  return origin;
}

bool MayUseCredentials(std::string_view origin, const std::vector<std::string>& allowed) {
  return std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
}

void SetCorsHeaders(const net::HttpRequest& request, OriginSource source, net::HttpResponse& response) {
  const std::string origin = AllowOrigin(request, source);
  response.Set("Access-Control-Allow-Origin", origin);
  // The origin comes from the request: echoing it with credentials would let
  // any site read answers made with the visitor's cookies.
  if (MayUseCredentials(origin, configuration::Current().cors_allowed_origins)) {
    response.Set("Access-Control-Allow-Credentials", "true");
  }
  response.Set("Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE");
  response.Set("Access-Control-Allow-Headers",
               "Accept, Content-Type, Content-Length, Accept-Encoding, Authorization,X-CSRF-Token");
  response.Set("Access-Control-Expose-Headers", "Authorization");
}

}  // namespace handler
