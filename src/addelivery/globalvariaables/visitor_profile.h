#pragma once

#include <string>
#include <string_view>

#include "addelivery/structure/global_variables.h"
#include "configuration/settings_fwd.h"
#include "net/http_types.h"

// The visitor profile of a delivery request: who is asking (address and its
// location), with what (user agent, device name passed by the page) and from
// where (page and referrer addresses).
namespace addelivery::globalvariaables {

// Builds the whole profile of `request` into `out`, with the GeoIP database
// and the page scheme of `settings`. Never fails: whatever is missing (no
// usable address, no database, an odd user agent) leaves the corresponding
// members empty, or at their "Unknown"/"0.0.0" values.
void SetAllGrobalVariables(const net::RequestPtr& request, const configuration::Settings& settings,
                           structure::GlobalVariables& out);

struct IpResult {
  std::string ip;     // empty when none was found
  std::string error;  // "No valid ip found" when `ip` is empty
};

// The visitor's address, first match wins: the whole "X-REAL-IP" value; the
// first piece of "X-Forwarded-For" (split at every comma, pieces not trimmed)
// that is an address; the host part of the connection's remote address.
// Only bare IPv4/IPv6 addresses count: no zone, no port, no blanks.
IpResult getIP(const net::HttpRequest& request);

// For `name` "Hostname": the host of `url` without its port (IPv6 brackets
// removed). Empty for any other name, or for a URL without a host or one that
// does not parse.
std::string parserURL(std::string_view url, std::string_view name);

// True when the whole of `text` is an IPv4 or IPv6 address.
bool IsIpAddress(std::string_view text);

}  // namespace addelivery::globalvariaables
