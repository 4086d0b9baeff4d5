/*
 * Keeps HTTP headers as a plain list and finds them by linear scan, ignoring case, so the earliest
 * duplicate wins. Cookie lookup builds on the request's header scan. The string views handed out
 * point into the stored headers and last only while that list is unchanged.
 */
#include "net/http_types.h"

#include <boost/algorithm/string/predicate.hpp>

namespace net {
namespace {

bool SameName(std::string_view a, std::string_view b) { return boost::algorithm::iequals(a, b); }

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string_view> HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::string HttpRequest::HeaderOr(std::string_view name) const {
  const auto value = Header(name);
  return value ? std::string(*value) : std::string();
}

std::vector<std::string_view> HttpRequest::HeaderValues(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) values.emplace_back(value);
  }
  return values;
}

// Cookie names, unlike header names, must match exactly. For `b`, the line `a=1; b="x"` skips
// `a=1` and yields `x`.
std::optional<std::string> HttpRequest::Cookie(std::string_view name) const {
  for (const std::string_view line : HeaderValues("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      const auto semi = rest.find(';');
      std::string_view part = TrimSpaces(rest.substr(0, semi));
      // Advancing before the checks below lets `continue` move on to the next part; without a
      // semicolon, `rest` becomes empty and the loop ends.
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      const auto eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      if (TrimSpaces(part.substr(0, eq)) != name) continue;
      std::string_view value = TrimSpaces(part.substr(eq + 1));
      // A lone quote is both front and back, so the length check leaves it as it is.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
  }
  return std::nullopt;
}

void HttpResponse::Set(std::string_view name, std::string_view value) {
  // Erasing comes before copying, so `name` and `value` must not point into this response's own
  // headers.
  std::erase_if(headers, [&](const auto& h) { return SameName(h.first, name); });
  headers.emplace_back(std::string(name), std::string(value));
}

void HttpResponse::Add(std::string_view name, std::string_view value) {
  headers.emplace_back(std::string(name), std::string(value));
}

std::optional<std::string_view> HttpResponse::Get(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace net
