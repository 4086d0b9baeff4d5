#pragma once

// The HTTP/1.1 message rules the server applies to a request line and its
// header block before it reads a body or routes the request. Pure functions:
// no Beast or Asio here, so each rule is tested on its own.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// What the request line and the header block say, as the parser read them.
struct RequestHead {
  std::string_view method;
  std::string_view target;                          // as sent
  unsigned version = 11;                            // 10 * major + minor
  std::vector<std::string_view> host;               // every Host line
  std::vector<std::string_view> transfer_encoding;  // every Transfer-Encoding line
  std::vector<std::string_view> expect;             // every Expect line
};

// The target as routing and handlers see it: always in origin form.
struct RequestTarget {
  enum class Form { kOrigin, kAbsolute, kAsterisk };
  Form form = Form::kOrigin;
  std::string path;         // percent-decoded, not cleaned; "*" for the asterisk form
  std::string raw_query;    // after "?", without the fragment
  std::string origin_form;  // path and query as sent, without scheme, authority or fragment
  std::string authority;    // absolute form only: "host[:port]", which stands for the Host header
};

struct HeadCheck {
  unsigned status = 0;  // 0 when the request may go on; else the answer's status
  std::string reason;   // the answer's body when status is set
  RequestTarget target;
  bool expect_continue = false;  // the client waits for "100 Continue" before its body
};

// Checks, in this order: the protocol version (505 for a major version other
// than 1), the Host lines (400 when an HTTP/1.1 request has none, when there
// are two, or when one is not a valid host[:port]), the target (origin form,
// absolute form with an http or https scheme, or "*" for OPTIONS; anything
// else, a malformed %XX escape, or an escape that decodes to "/", NUL or a
// control character is 400; a fragment is dropped), and the transfer
// codings (below). Expect: "100-continue" on an HTTP/1.1 request sets
// `expect_continue`; other expectations are ignored.
HeadCheck CheckRequestHead(const RequestHead& head);

// The transfer codings of a request: none, or a list ending in one
// "chunked". Returns 0 when acceptable, 400 when the list is malformed, names
// chunked twice or not last (its end cannot be found), or comes with an
// HTTP/1.0 request, and 501 for a coding other than chunked before it.
unsigned CheckTransferEncoding(const std::vector<std::string_view>& lines, unsigned version,
                               std::string* reason);

// Whether `value` is a valid Host field value: empty, or uri-host with an
// optional port, no user information.
bool ValidHostHeader(std::string_view value);

// The IMF-fixdate of `when` ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string HttpDate(std::chrono::system_clock::time_point when);

}  // namespace net
