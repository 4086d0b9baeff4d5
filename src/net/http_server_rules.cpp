#include "net/http_server_rules.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/url/parse.hpp>
#include <cstdio>
#include <ctime>
#include <optional>

namespace net {
namespace {

using boost::algorithm::iequals;

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsTchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!IsTchar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes of a request path. An escaped "/" would let one
// segment pass for two (or hide a "..") once decoded, and NUL or a control
// character has no business in a path: both are refused rather than routed.
std::optional<std::string> DecodePath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    if (i + 2 >= raw.size()) return std::nullopt;
    const int hi = HexDigit(raw[i + 1]);
    const int lo = HexDigit(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const auto c = static_cast<unsigned char>(hi * 16 + lo);
    if (c == '/' || c < 0x20 || c == 0x7f) return std::nullopt;
    out += static_cast<char>(c);
    i += 2;
  }
  return out;
}

HeadCheck Refuse(unsigned status, std::string reason) {
  HeadCheck check;
  check.status = status;
  check.reason = std::move(reason);
  return check;
}

// Splits "path?query#fragment" (the fragment dropped) into the target.
bool SplitOriginForm(std::string_view text, RequestTarget& target) {
  text = text.substr(0, text.find('#'));
  target.origin_form = std::string(text);
  const auto question = text.find('?');
  if (question != std::string_view::npos) target.raw_query = std::string(text.substr(question + 1));
  auto path = DecodePath(text.substr(0, question));
  if (!path) return false;
  target.path = std::move(*path);
  return true;
}

// An absolute-form target ("https://host:port/path?query"): the origin server
// serves it as its path and query, and its authority stands for Host.
bool ParseAbsoluteForm(std::string_view text, RequestTarget& target) {
  const auto parsed = boost::urls::parse_absolute_uri(text.substr(0, text.find('#')));
  if (!parsed) return false;
  const auto& url = *parsed;
  const auto scheme = url.scheme();
  if (!iequals(scheme, "http") && !iequals(scheme, "https")) return false;
  if (!url.has_authority() || url.encoded_host().empty() || url.has_userinfo()) return false;
  std::string rest(url.encoded_path());
  if (rest.empty()) rest = "/";
  if (rest.front() != '/') return false;
  if (url.has_query()) {
    rest += '?';
    rest.append(url.encoded_query());
  }
  target.form = RequestTarget::Form::kAbsolute;
  target.authority = std::string(url.encoded_host_and_port());
  return SplitOriginForm(rest, target);
}

}  // namespace

bool ValidHostHeader(std::string_view value) {
  if (value.empty()) return true;
  const auto parsed = boost::urls::parse_authority(value);
  return parsed && !parsed->has_userinfo() && !parsed->encoded_host().empty();
}

unsigned CheckTransferEncoding(const std::vector<std::string_view>& lines, unsigned version,
                               std::string* reason) {
  if (lines.empty()) return 0;
  if (version < 11) {
    *reason = "transfer coding on an HTTP/1.0 request";
    return 400;
  }
  std::vector<std::string_view> codings;
  for (std::string_view line : lines) {
    while (true) {
      const auto comma = line.find(',');
      const std::string_view element = TrimOws(line.substr(0, comma));
      if (!element.empty()) {
        const auto semi = element.find(';');
        const std::string_view name = TrimOws(element.substr(0, semi));
        if (!IsToken(name) || (semi != std::string_view::npos && iequals(name, "chunked"))) {
          *reason = "malformed Transfer-Encoding";
          return 400;
        }
        codings.push_back(name);
      }
      if (comma == std::string_view::npos) break;
      line.remove_prefix(comma + 1);
    }
  }
  if (codings.empty()) {
    *reason = "malformed Transfer-Encoding";
    return 400;
  }
  std::size_t chunked = 0;
  for (const auto coding : codings) chunked += iequals(coding, "chunked") ? 1 : 0;
  if (chunked != 1 || !iequals(codings.back(), "chunked")) {
    *reason = "chunked is not the final transfer coding";
    return 400;
  }
  if (codings.size() > 1) {
    *reason = "transfer coding not implemented";
    return 501;
  }
  return 0;
}

HeadCheck CheckRequestHead(const RequestHead& head) {
  if (head.version / 10 != 1) return Refuse(505, "HTTP version not supported");
  if (head.host.size() > 1) return Refuse(400, "more than one Host");
  if (head.host.empty() && head.version >= 11) return Refuse(400, "missing Host");
  if (!head.host.empty() && !ValidHostHeader(TrimOws(head.host.front()))) return Refuse(400, "invalid Host");

  HeadCheck check;
  const std::string_view target = head.target;
  if (target == "*") {
    if (head.method != "OPTIONS") return Refuse(400, "invalid request target");
    check.target.form = RequestTarget::Form::kAsterisk;
    check.target.path = "*";
    check.target.origin_form = "*";
  } else if (target.starts_with('/')) {
    if (!SplitOriginForm(target, check.target)) return Refuse(400, "invalid request target");
  } else if (!ParseAbsoluteForm(target, check.target)) {
    return Refuse(400, "invalid request target");
  }

  std::string reason;
  if (const unsigned status = CheckTransferEncoding(head.transfer_encoding, head.version, &reason); status) {
    return Refuse(status, reason);
  }
  for (const auto value : head.expect) {
    if (iequals(TrimOws(value), "100-continue") && head.version >= 11) check.expect_continue = true;
  }
  return check;
}

std::string HttpDate(std::chrono::system_clock::time_point when) {
  // Fixed English names: the date must not follow the process's locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const int n =
      std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                    kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return std::string(text, static_cast<std::size_t>(n));
}

}  // namespace net
