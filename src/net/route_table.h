#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_types.h"

namespace net {

// A route's handler. It runs on the request's own coroutine and fills the
// response; the server adds "Connection: close" and the length.
using Handler = std::function<boost::asio::awaitable<void>(const RequestPtr&, HttpResponse&)>;

// Exact-path routing: each route accepts one method. The query string plays
// no part in matching.
class RouteTable {
 public:
  // Registers `handler` for `method` on `path`. Routes are matched in
  // registration order.
  void Add(std::string path, std::string method, Handler handler);

  enum class Outcome { kHandler, kRedirect, kMethodNotAllowed, kNotFound };
  struct Match {
    Outcome outcome = Outcome::kNotFound;
    const Handler* handler = nullptr;
    std::string location;  // for kRedirect: cleaned path plus the query
  };
  Match Find(std::string_view method, std::string_view path, std::string_view raw_query) const;

 private:
  struct Route {
    std::string path;
    std::string method;
    Handler handler;
  };
  std::vector<Route> routes_;
};

// Answers `request`: runs its route's handler, or answers a redirect to the
// clean path, 405 or 404 itself. A handler that throws is answered 500 with
// an empty body and its error printed once.
boost::asio::awaitable<void> Dispatch(const RouteTable& router, const RequestPtr& request,
                                      HttpResponse& response);

// Replaces `response` with a plain-text answer.
void AnswerPlain(HttpResponse& response, unsigned status, std::string_view body);

// The canonical form of a request path: duplicate slashes and "." / ".."
// segments removed, a leading slash added, a trailing slash kept.
std::string CleanPath(std::string_view path);

// A cleaned path as it may stand in a Location header: every backslash
// percent-encoded, so the path can never read as "//host" to a browser.
std::string RedirectPath(std::string_view clean_path);

// The content type a browser-facing server infers for a body written without
// one: HTML, XML, plain text or binary.
std::string SniffContentType(std::string_view body);

}  // namespace net
