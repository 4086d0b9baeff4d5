/*
 * Converts the text of tracking requests into row values and works out where a click leads. The
 * functions share no state. For a click, IsPackedClick looks for the "__" separator and
 * ParsePackedClick takes such an id apart; IsSafeRedirect judges a landing page and
 * RedirectLocation builds the target, as two separate calls.
 */
#include "analytics/clickClient/event_values.h"

#include <array>
#include <vector>

#include "common/number.h"
#include "common/url.h"

namespace analytics::clickClient {

std::int8_t CountFromText(std::string_view text) {
  const auto parsed = common::Atoi(text);
  if (!parsed.error.empty()) return 0;
  // Going through uint8_t keeps just the bit pattern: 200 is 0xC8 and is stored as -56, while -1
  // stays -1.
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(parsed.value & 0xff));
}

VideoCounters CountersForEvent(std::string_view event) {
  VideoCounters counters;
  if (event == "start") counters.start = 1;
  else if (event == "firstQuartile") counters.first_quartile = 1;
  else if (event == "midpoint") counters.midpoint = 1;
  else if (event == "thirdQuartile") counters.third_quartile = 1;
  else if (event == "complete") counters.complete = 1;
  else if (event == "5sView") counters.five_s_view = 1;
  return counters;
}

bool IsPackedClick(std::string_view request_id) { return request_id.find("__") != std::string_view::npos; }

namespace {

// Returns at least one piece, an empty one for empty text, and keeps empty pieces between adjacent
// separators. The pieces are views into `text`, which must outlive them.
std::vector<std::string_view> SplitOn(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + separator.size());
  }
}

// The text after `marker` in `piece`, up to the marker's next occurrence.
std::string AfterMarker(std::string_view piece, std::string_view marker) {
  // Anything before the marker is skipped. With marker "url=", the piece "url=a?url=b" gives "a?".
  const auto at = piece.find(marker);
  if (at == std::string_view::npos) return {};
  std::string_view value = piece.substr(at + marker.size());
  return std::string(value.substr(0, value.find(marker)));
}

}  // namespace

ClickValues ParsePackedClick(std::string_view packed) {
  const auto pieces = SplitOn(packed, "__");
  // Fields are found by position first and by marker second. A missing piece reads as empty, and a
  // piece in the wrong position gives an empty field because its marker does not match.
  const auto piece = [&](std::size_t i) { return i < pieces.size() ? pieces[i] : std::string_view(); };
  ClickValues values;
  values.request_id = std::string(piece(0));
  values.adsource_id = AfterMarker(piece(1), "adsourceid=");
  values.adunit_id = AfterMarker(piece(2), "adunitid=");
  values.provider_id = AfterMarker(piece(3), "Providerid=");
  values.publisher_id = AfterMarker(piece(4), "Publisherid=");
  values.url = AfterMarker(piece(5), "url=");
  values.tag_id = AfterMarker(piece(6), "tagid=");
  values.tag_temp_id = AfterMarker(piece(7), "tagtempid=");
  values.provider_src_id = AfterMarker(piece(8), "pro_src_id=");
  return values;
}

bool IsSafeRedirect(std::string_view url) {
  for (const char c : url) {
    const auto u = static_cast<unsigned char>(c);
    // Carriage return and line feed are in this range; inside a Location header they would end the
    // line.
    if (u < 0x20 || u == 0x7f) return false;
  }
  // Browsers read "\" like "/", so "/\evil" would leave the site as "//evil".
  if (url.find('\\') != std::string_view::npos) return false;
  const auto parts = common::ParseUrl(url);
  if (!parts) return false;
  return parts->scheme.empty() || parts->scheme == "http" || parts->scheme == "https";
}

std::string RedirectLocation(std::string_view url, std::string_view request_path) {
  if (url.empty()) return "/";
  const auto parts = common::ParseUrl(url);
  if ((parts && !parts->scheme.empty()) || url.starts_with("/")) return std::string(url);
  // A relative URL is taken relative to the directory of the request path.
  std::string_view dir = request_path.substr(0, request_path.rfind('/') + 1);
  // For path "/a/click" and URL "x.html" the directory is "/a/" and the result "/a/x.html". A path
  // without a slash gives npos + 1, which is 0, hence an empty directory.
  if (dir.empty()) dir = "/";
  return std::string(dir) + std::string(url);
}

}  // namespace analytics::clickClient
