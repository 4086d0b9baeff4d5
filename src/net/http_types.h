#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/url.h"

// The server's plain view of one HTTP exchange. Handlers and everything
// below them see only these types; the Beast types stay in the connection
// loop.
namespace net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;     // "GET", "POST", ...
  std::string target;     // request URI as sent: path and query
  std::string path;       // target up to "?"
  std::string raw_query;  // target after "?", without it
  common::Query query;    // parsed raw_query
  HeaderList headers;     // in arrival order, names as sent
  std::string body;
  // The peer's address as "ip:port", IPv6 in brackets ("[::1]:50412").
  std::string remote_address;

  // The first value of header `name` (case-insensitive); nothing if absent.
  std::optional<std::string_view> Header(std::string_view name) const;
  // The first value of header `name`, empty when absent.
  std::string HeaderOr(std::string_view name) const;
  // Every value of header `name`, in arrival order.
  std::vector<std::string_view> HeaderValues(std::string_view name) const;
  // The value of cookie `name` from the Cookie headers; nothing if absent.
  std::optional<std::string> Cookie(std::string_view name) const;
};

using RequestPtr = std::shared_ptr<const HttpRequest>;

struct HttpResponse {
  unsigned status = 200;
  HeaderList headers;
  std::string body;

  // Replaces every header `name` (case-insensitive) with one of `value`.
  void Set(std::string_view name, std::string_view value);
  // Adds a header line, keeping those already there (Set-Cookie).
  void Add(std::string_view name, std::string_view value);
  // The value of header `name`, nothing if absent.
  std::optional<std::string_view> Get(std::string_view name) const;
};

}  // namespace net
