#include "common/url.h"

#include <cctype>

namespace common {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsUnreserved(unsigned char c) {
  return IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

bool IsPathSegmentSafe(unsigned char c) {
  switch (c) {
    case '$': case '&': case '+': case ':': case '=': case '@':
      return true;
    default:
      return IsUnreserved(c);
  }
}

// ASCII characters a host may carry as they are: unreserved, sub-delims, ":"
// for the port, brackets for IPv6 literals, and "<", ">", '"' which are
// accepted because they could not be written any other way.
bool IsHostChar(unsigned char c) {
  if (IsUnreserved(c)) return true;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*':
    case '+': case ',': case ';': case '=': case ':': case '[': case ']':
    case '<': case '>': case '"':
      return true;
    default:
      return false;
  }
}

// Characters of the user information before "@" (escapes included).
bool IsUserinfoChar(unsigned char c) {
  if (IsUnreserved(c)) return true;
  switch (c) {
    case ':': case '!': case '$': case '&': case '\'': case '(': case ')': case '*':
    case '+': case ',': case ';': case '=': case '%': case '@':
      return true;
    default:
      return false;
  }
}

template <typename Keep>
std::string Escape(std::string_view text, Keep keep, Plus space) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else if (c == ' ' && space == Plus::kSpace) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Splits "scheme:rest". An empty scheme means none; nothing means an error.
std::optional<std::pair<std::string, std::string_view>> SplitScheme(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::pair{std::string(), text};
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing protocol scheme
      std::string scheme(text.substr(0, i));
      for (char& s : scheme) s = static_cast<char>(std::tolower(static_cast<unsigned char>(s)));
      return std::pair{scheme, text.substr(i + 1)};
    }
    break;
  }
  return std::pair{std::string(), text};
}

bool ValidPort(std::string_view port) {
  if (port.empty()) return true;
  if (port.front() != ':') return false;
  for (const char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

enum class HostPart { kHost, kZone };

// Bytes above 0x7f may stand as they are; a %XX escape in a host name may
// only stand for such a byte (or be "%25", the IPv6 zone introducer), and in
// a zone only for a character a host may carry, or a space.
bool ValidHostText(std::string_view text, HostPart part) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      if (i + 2 >= text.size()) return false;
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      const auto value = static_cast<unsigned char>(hi * 16 + lo);
      const bool percent = value == '%';
      if (part == HostPart::kHost && hi < 8 && !percent) return false;
      if (part == HostPart::kZone && !percent && value != ' ' && !IsHostChar(value)) return false;
      i += 2;
    } else if (c < 0x80 && !IsHostChar(c)) {
      return false;
    }
  }
  return true;
}

bool ValidHost(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    const auto close = host.rfind(']');
    if (close == std::string_view::npos) return false;
    if (!ValidPort(host.substr(close + 1))) return false;
    const auto zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      return ValidHostText(host.substr(0, zone), HostPart::kHost) &&
             ValidHostText(host.substr(zone, close - zone), HostPart::kZone) &&
             ValidHostText(host.substr(close), HostPart::kHost);
    }
  } else {
    const auto colon = host.rfind(':');
    if (colon != std::string_view::npos && !ValidPort(host.substr(colon))) return false;
  }
  return ValidHostText(host, HostPart::kHost);
}

bool ValidUserinfo(std::string_view userinfo) {
  for (const char c : userinfo) {
    if (!IsUserinfoChar(static_cast<unsigned char>(c))) return false;
  }
  return Unescape(userinfo, Plus::kLiteral).has_value();
}

}  // namespace

std::optional<std::string> Unescape(std::string_view text, Plus plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus == Plus::kSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

Query Query::Parse(std::string_view raw) {
  Query query;
  while (!raw.empty()) {
    const auto amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const auto eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq), Plus::kSpace);
    if (!key || key->empty()) continue;
    auto value =
        Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), Plus::kSpace);
    if (!value) continue;
    query.values_.try_emplace(std::move(*key), std::move(*value));
  }
  return query;
}

const std::string& Query::Get(std::string_view key) const {
  static const std::string kEmpty;
  const auto it = values_.find(key);
  return it == values_.end() ? kEmpty : it->second;
}

bool Query::Has(std::string_view key) const { return values_.find(key) != values_.end(); }

std::optional<UrlParts> ParseUrl(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return std::nullopt;
  }
  UrlParts parts;
  const auto hash = text.find('#');
  std::string_view rest = text.substr(0, hash);
  if (hash != std::string_view::npos && !Unescape(text.substr(hash + 1), Plus::kLiteral)) return std::nullopt;

  auto scheme = SplitScheme(rest);
  if (!scheme) return std::nullopt;
  parts.scheme = std::move(scheme->first);
  rest = scheme->second;

  const auto question = rest.find('?');
  if (question != std::string_view::npos) {
    parts.raw_query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (!parts.scheme.empty() && !rest.starts_with("/")) {
    return parts;  // opaque form such as "mailto:x"; no host
  }
  if (parts.scheme.empty()) {
    // A colon before the first slash would be mistaken for a scheme.
    const auto colon = rest.find(':');
    const auto slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return std::nullopt;
    }
  }
  if ((!parts.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    const auto slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    const auto at = authority.rfind('@');
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (!ValidHost(host)) return std::nullopt;
    if (at != std::string_view::npos && !ValidUserinfo(authority.substr(0, at))) return std::nullopt;
    parts.host = std::string(host);
  }
  auto path = Unescape(rest, Plus::kLiteral);
  if (!path) return std::nullopt;
  parts.path = std::move(*path);
  return parts;
}

bool IsWebUrl(std::string_view text) {
  // Browsers read "\" like "/", which can move the host ("https:\\evil").
  if (text.find('\\') != std::string_view::npos) return false;
  const auto parts = ParseUrl(text);
  return parts && (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty();
}

std::optional<std::string> Origin(std::string_view text) {
  auto parts = ParseUrl(text);
  if (!parts) return std::nullopt;
  return parts->scheme + "://" + parts->host;
}

std::string QueryEscape(std::string_view text) { return Escape(text, IsUnreserved, Plus::kSpace); }

std::string WithQuery(std::string base,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  for (const auto& [key, value] : pairs) {
    base += key;
    base += QueryEscape(value);
  }
  return base;
}

std::string PathEscape(std::string_view text) { return Escape(text, IsPathSegmentSafe, Plus::kLiteral); }

}  // namespace common
