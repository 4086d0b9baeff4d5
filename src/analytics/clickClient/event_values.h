#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// Pure rules that turn tracking-request values into row values.
namespace analytics::clickClient {

// A count for an Int8 column: decimal text, anything else 0, keeping the low
// eight bits as a signed number (300 is stored as 44).
std::int8_t CountFromText(std::string_view text);

// The six video progress counters of one event row: exactly one is 1 for a
// known event name (compared exactly), all are 0 otherwise.
struct VideoCounters {
  std::uint32_t start = 0;
  std::uint32_t five_s_view = 0;
  std::uint32_t first_quartile = 0;
  std::uint32_t midpoint = 0;
  std::uint32_t third_quartile = 0;
  std::uint32_t complete = 0;
};
VideoCounters CountersForEvent(std::string_view event);

// The values of a click whose "requestid" carries all of them, joined by
// "__": the request id, then "adsourceid=", "adunitid=", "Providerid=",
// "Publisherid=", "url=", "tagid=", "tagtempid=", "pro_src_id=" pieces.
struct ClickValues {
  std::string request_id;
  std::string adsource_id;
  std::string adunit_id;
  std::string provider_id;
  std::string publisher_id;
  std::string url;
  std::string tag_id;
  std::string tag_temp_id;
  std::string provider_src_id;
};
bool IsPackedClick(std::string_view request_id);
ClickValues ParsePackedClick(std::string_view packed);

// Whether a landing page may be sent to the browser as a redirect: an
// absolute http(s) URL or a relative one, without control characters.
bool IsSafeRedirect(std::string_view url);

// The Location of a click redirect: absolute URLs unchanged, a relative URL
// resolved against the request path, the empty URL as "/".
std::string RedirectLocation(std::string_view url, std::string_view request_path);

}  // namespace analytics::clickClient
