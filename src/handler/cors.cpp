#include "handler/cors.h"

#include "common/url.h"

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

void SetCorsHeaders(const net::HttpRequest& request, OriginSource source, net::HttpResponse& response) {
  response.Set("Access-Control-Allow-Origin", AllowOrigin(request, source));
  response.Set("Access-Control-Allow-Credentials", "true");
  response.Set("Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE");
  response.Set("Access-Control-Allow-Headers",
               "Accept, Content-Type, Content-Length, Accept-Encoding, Authorization,X-CSRF-Token");
  response.Set("Access-Control-Expose-Headers", "Authorization");
}

}  // namespace handler
