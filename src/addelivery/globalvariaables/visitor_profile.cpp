#include "addelivery/globalvariaables/visitor_profile.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <optional>

#include "addelivery/globalvariaables/geoip.h"
#include "addelivery/globalvariaables/user_agent.h"
#include "common/url.h"
#include "configuration/settings.h"

namespace addelivery::globalvariaables {
namespace {

// The longest textual IPv6 address ("ffff:...:255.255.255.255").
constexpr std::size_t kMaxAddressText = 45;

// "host:port" or "[v6]:port" -> host. Nothing when the text has no port or
// an unbracketed host with colons in it.
std::optional<std::string_view> SplitHost(std::string_view host_port) {
  if (host_port.starts_with('[')) {
    const std::size_t close = host_port.find(']');
    if (close == std::string_view::npos || close + 1 >= host_port.size() || host_port[close + 1] != ':') {
      return std::nullopt;
    }
    return host_port.substr(1, close - 1);
  }
  const std::size_t colon = host_port.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = host_port.substr(0, colon);
  if (host.find(':') != std::string_view::npos) return std::nullopt;
  return host;
}

// ":digits" or "" (a port as a URL may end with it).
bool IsOptionalPort(std::string_view text) {
  if (text.empty()) return true;
  if (text.front() != ':') return false;
  for (const char c : text.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The host of a URL authority without its port, IPv6 brackets removed.
std::string_view HostWithoutPort(std::string_view host) {
  const std::size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && IsOptionalPort(host.substr(colon))) host = host.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

void CopyGeography(const CityRecord& record, structure::GlobalVariables& out) {
  if (record.latitude) out.Latitude = TwoDecimals(*record.latitude);
  if (record.longitude) out.Longitude = TwoDecimals(*record.longitude);
  out.Country_code = record.country_iso_code;
  out.Country_name = record.country_name;
  if (record.subdivision_iso_codes.size() == 2) out.Subdivision_two = record.subdivision_iso_codes[1];
  out.Continent = record.continent_code;
  out.City = record.city_name;
  out.Timezone = record.time_zone;
}

}  // namespace

bool IsIpAddress(std::string_view text) {
  // inet_pton reads a C string: a NUL inside would hide what follows it.
  if (text.empty() || text.size() > kMaxAddressText || text.find('\0') != std::string_view::npos)
    return false;
  const std::string copy(text);
  in6_addr buffer{};
  return inet_pton(AF_INET, copy.c_str(), &buffer) == 1 || inet_pton(AF_INET6, copy.c_str(), &buffer) == 1;
}

IpResult getIP(const net::HttpRequest& request) {
  if (const auto real_ip = request.Header("X-REAL-IP"); real_ip && IsIpAddress(*real_ip)) {
    return {std::string(*real_ip), {}};
  }
  if (const auto forwarded = request.Header("X-Forwarded-For")) {
    // Pieces are taken as they stand: "a, b" offers " b", which is not an
    // address, so only a leading piece without blanks can win.
    std::string_view rest = *forwarded;
    while (true) {
      const std::size_t comma = rest.find(',');
      const std::string_view piece = rest.substr(0, comma);
      if (IsIpAddress(piece)) return {std::string(piece), {}};
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  const std::string_view remote = request.remote_address;
  const std::string_view host = SplitHost(remote).value_or(remote);
  if (IsIpAddress(host)) return {std::string(host), {}};
  return {{}, "No valid ip found"};
}

std::string parserURL(std::string_view url, std::string_view name) {
  if (name != "Hostname") return {};
  const std::optional<common::UrlParts> parts = common::ParseUrl(url);
  if (!parts || parts->host.empty()) return {};
  return std::string(HostWithoutPort(parts->host));
}

void SetAllGrobalVariables(const net::RequestPtr& request, const configuration::Settings& settings,
                           structure::GlobalVariables& out) {
  out = structure::GlobalVariables{};
  out.R = request;
  if (!request) return;

  // The lookup runs even without an address so that a broken database is
  // reported on every request, not only on those with a usable address.
  out.Ip_address = getIP(*request).ip;
  const CityLookup geo = GetRecord(settings.geommdb_filepath, out.Ip_address);
  if (geo.record) CopyGeography(*geo.record, out);

  // "bnname" is "<maker> <model...>": one word alone names nothing.
  const std::string& bnname = request->query.Get("bnname");
  if (const std::size_t blank = bnname.find(' '); blank != std::string::npos) {
    out.DeviceName = bnname.substr(0, blank);
    out.DeviceModel = bnname.substr(blank + 1);
  }

  out.Useragent = request->HeaderOr("User-Agent");
  UserAgent agent = ParseUserAgent(out.Useragent);
  out.DeviceType = std::move(agent.device_type);
  out.Environment = EnvironmentFor(out.DeviceType);
  out.Os = std::move(agent.os);
  out.Osv = std::move(agent.os_version);
  out.Browser = std::move(agent.browser);
  out.BrowserVersion = std::move(agent.browser_version);

  out.PageURL = settings.webpath_protocol + request->HeaderOr("Host") + request->target;
  out.Hostname = parserURL(out.PageURL, "Hostname");
  out.DomainName = out.Hostname;
  out.RefURL = request->HeaderOr("Referer");
  out.Source = request->query.Get("loc");
}

}  // namespace addelivery::globalvariaables
