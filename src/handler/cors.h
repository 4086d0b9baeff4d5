#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/http_types.h"

namespace handler {

// Which request values decide "Access-Control-Allow-Origin". Each source
// that parses replaces the value before it; "*" when none does.
enum class OriginSource {
  kReferer,      // "loc" first, then the Referer header: the Referer decides
  kRefererOnly,  // the Referer header alone
  kLoc,          // the "loc" query value
  kOriginOrLoc,  // the Origin header of a cross-origin call, else "loc"
  kAny,          // always "*"
};

// The value of "Access-Control-Allow-Origin" for `request`. A missing value
// reads as an empty URL and gives "://"; a value that does not parse as a URL
// leaves the one before it.
std::string AllowOrigin(const net::HttpRequest& request, OriginSource source);

// Whether a page of `origin` may call with credentials: one of the allowed
// origins, compared exactly ("*" and "://" never are).
bool MayUseCredentials(std::string_view origin, const std::vector<std::string>& allowed);

// Sets the cross-origin headers every delivery answer carries;
// "Access-Control-Allow-Credentials" only for an origin of
// cors_allowed_origins.
void SetCorsHeaders(const net::HttpRequest& request, OriginSource source, net::HttpResponse& response);

}  // namespace handler
