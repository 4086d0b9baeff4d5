#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_types.h"

namespace metrics {
struct RouteSeries;
}  // namespace metrics

namespace net {

// A route's handler. It runs on the request's own coroutine and fills the
// response; the server adds "Connection: close" and the length.
using Handler = std::function<boost::asio::awaitable<void>(const RequestPtr&, HttpResponse&)>;

// Exact-path routing: each route accepts one method. The query string plays
// no part in matching.
class RouteTable {
 public:
  // Registers `handler` for `method` on `path`. Routes are matched in
  // registration order. The path's request series are created here, so
  // that their labels come from this fixed table and never from a request.
  void Add(std::string path, std::string method, Handler handler);

  // kServerOptions: "OPTIONS *", a question about the server as a whole.
  enum class Outcome { kHandler, kRedirect, kMethodNotAllowed, kNotFound, kServerOptions };
  struct Match {
    Outcome outcome = Outcome::kNotFound;
    const Handler* handler = nullptr;
    std::string location;  // for kRedirect: cleaned path plus the query
    // For kMethodNotAllowed and kServerOptions: the methods the path (or the
    // server) accepts, as the Allow header lists them.
    std::string allow;
    // The path's series (kHandler, kMethodNotAllowed); null otherwise.
    metrics::RouteSeries* series = nullptr;
  };
  // `path` is the decoded request path ("*" for the asterisk form).
  Match Find(std::string_view method, std::string_view path, std::string_view raw_query) const;

 private:
  struct Route {
    std::string path;
    std::string method;
    Handler handler;
    metrics::RouteSeries* series;
  };
  std::vector<Route> routes_;
};

// Answers `request`: runs its route's handler, or answers a redirect to the
// clean path, 405 or 404 itself. A handler that throws is answered 500 with
// an empty body and its error printed once. Counts the answer in its
// route's series.
boost::asio::awaitable<void> Dispatch(const RouteTable& router, const RequestPtr& request,
                                      HttpResponse& response);

// Replaces `response` with a plain-text answer.
void AnswerPlain(HttpResponse& response, unsigned status, std::string_view body);

// The canonical form of a request path: duplicate slashes and "." / ".."
// segments removed, a leading slash added, a trailing slash kept.
std::string CleanPath(std::string_view path);

// A cleaned, decoded path as it may stand in a Location header: every byte
// that is not a path character percent-encoded ("%", "?", "#", space,
// non-ASCII), and the backslash too, so the path can never read as "//host"
// to a browser.
std::string RedirectPath(std::string_view clean_path);

// The content type a browser-facing server infers for a body written without
// one: HTML, XML, plain text or binary.
std::string SniffContentType(std::string_view body);

}  // namespace net
