/*
 * Builds the cross-origin headers of a response, with the allowed origin taken from the request
 * and the other values fixed. The origin starts as "*" and is overwritten by the sources the
 * caller admits.
 */
#include "handler/cors.h"

#include "common/url.h"

namespace handler {

std::string AllowOrigin(const net::HttpRequest& request, OriginSource source) {
  std::string origin = "*";
  if (source == OriginSource::kAny) return origin;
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
