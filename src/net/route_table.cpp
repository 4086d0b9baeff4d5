#include "net/route_table.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <exception>

#include "common/console.h"
#include "common/html.h"
#include "metrics/metrics.h"

namespace net {
namespace {

// Adds `method` to an Allow list ("GET, POST") unless it is there already.
void AddMethod(std::string& allow, std::string_view method) {
  std::string_view rest = allow;
  while (!rest.empty()) {
    const auto comma = rest.find(", ");
    if (rest.substr(0, comma) == method) return;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
  }
  if (!allow.empty()) allow += ", ";
  allow.append(method);
}

}  // namespace

void AnswerPlain(HttpResponse& response, unsigned status, std::string_view body) {
  response.status = status;
  response.headers.clear();
  response.Set("Content-Type", "text/plain; charset=utf-8");
  response.body = std::string(body);
}

// No exception leaves a request: a failing handler's half-built answer is
// replaced by a plain 500, and the failure is printed once.
boost::asio::awaitable<void> Dispatch(const RouteTable& router, const RequestPtr& request,
                                      HttpResponse& response) {
  const auto started = std::chrono::steady_clock::now();
  const auto match = router.Find(request->method, request->path, request->raw_query);
  switch (match.outcome) {
    case RouteTable::Outcome::kHandler:
      try {
        co_await (*match.handler)(request, response);
      } catch (const std::exception& e) {
        common::Warn(std::string("handler ") + request->path + ": " + e.what());
        response = HttpResponse{};
        response.status = 500;
      }
      break;
    case RouteTable::Outcome::kRedirect:
      response.status = 301;
      response.Set("Location", match.location);
      if (request->method == "GET" || request->method == "HEAD") {
        response.Set("Content-Type", "text/html; charset=utf-8");
        response.body = "<a href=\"" + common::HtmlEscape(match.location) + "\">Moved Permanently</a>.\n\n";
      }
      break;
    case RouteTable::Outcome::kMethodNotAllowed:
      response.status = 405;
      response.Set("Allow", match.allow);
      break;
    case RouteTable::Outcome::kServerOptions:
      response.status = 200;
      response.Set("Allow", match.allow);
      break;
    case RouteTable::Outcome::kNotFound:
      AnswerPlain(response, 404, "404 page not found\n");
      response.Set("X-Content-Type-Options", "nosniff");
      break;
  }
  metrics::RouteSeries& series = match.series ? *match.series : metrics::Process().http.Unrouted();
  series.Record(response.status, metrics::Since(started));
}

void RouteTable::Add(std::string path, std::string method, Handler handler) {
  metrics::RouteSeries* series = &metrics::Process().http.Route(path);
  routes_.push_back(Route{std::move(path), std::move(method), std::move(handler), series});
}

RouteTable::Match RouteTable::Find(std::string_view method, std::string_view path,
                                   std::string_view raw_query) const {
  Match match;
  if (path == "*") {
    match.outcome = method == "OPTIONS" ? Outcome::kServerOptions : Outcome::kNotFound;
    for (const Route& route : routes_) AddMethod(match.allow, route.method);
    return match;
  }
  const std::string clean = CleanPath(path);
  if (clean != path) {
    match.outcome = Outcome::kRedirect;
    match.location = RedirectPath(clean);
    if (!raw_query.empty()) {
      match.location += '?';
      match.location += raw_query;
    }
    return match;
  }
  for (const Route& route : routes_) {
    if (route.path != path) continue;
    match.series = route.series;
    if (route.method == method) {
      match.outcome = Outcome::kHandler;
      match.handler = &route.handler;
      return match;
    }
    match.outcome = Outcome::kMethodNotAllowed;
    AddMethod(match.allow, route.method);
  }
  return match;
}

std::string RedirectPath(std::string_view clean_path) {
  // Browsers read "\" in a path as "/", so "/\evil.example" in a Location
  // would lead to another host; escaped, it stays a path on this one. The
  // path was decoded for routing, so a "%" or "?" in it is data and is
  // escaped again.
  static constexpr std::string_view kPathChars = "-._~!$&'()*+,;=:@/";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(clean_path.size());
  for (const char c : clean_path) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 && u < 0x80) {
      out += c;
    } else if (kPathChars.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> segments;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const auto slash = path.find('/', pos);
    const std::string_view segment =
        path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  std::string out;
  for (const auto segment : segments) {
    out += '/';
    out.append(segment);
  }
  if (out.empty()) out.push_back('/');
  // A trailing slash survives cleaning, unless the path is the root itself.
  if (path.back() == '/' && out != "/") out += '/';
  return out;
}

namespace {

bool IsWhitespaceByte(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

bool IsBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string SniffContentType(std::string_view body) {
  body = body.substr(0, 512);
  std::string_view text = body;
  while (!text.empty() && IsWhitespaceByte(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);

  static constexpr std::array<std::string_view, 17> kHtmlTags = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (const auto tag : kHtmlTags) {
    if (!StartsWithNoCase(text, tag) || text.size() == tag.size()) continue;
    const char next = text[tag.size()];
    if (next == ' ' || next == '>') return "text/html; charset=utf-8";
  }
  if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";
  if (body.starts_with("%PDF-")) return "application/pdf";
  if (body.starts_with("\xEF\xBB\xBF") || body.starts_with("\xFE\xFF") || body.starts_with("\xFF\xFE")) {
    return "text/plain; charset=utf-8";
  }
  const bool binary = std::any_of(body.begin(), body.end(),
                                  [](char c) { return IsBinaryByte(static_cast<unsigned char>(c)); });
  return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

}  // namespace net
