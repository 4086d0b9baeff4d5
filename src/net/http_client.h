#pragma once

// The one client for every outgoing HTTP call of the server (bid requests,
// win notices, VAST documents): HTTP/1.1 over TCP, or TLS for https
// addresses, with a bounded keep-alive pool per host and an absolute
// deadline per call. Failures come back as a kind and a text, never as
// exceptions.
//
// Connection reuse and the "never sent twice" rule:
// - A call takes the most recently used idle connection of its host, or
//   opens a new one while the host has fewer than `max_connections_per_host`
//   connections; otherwise it waits (until its deadline) for one to be
//   handed back.
// - Before an idle connection is reused it is checked without blocking: a
//   connection that has bytes waiting or has been closed by the server (end
//   of stream, TLS close_notify) is dropped, as is one idle for longer than
//   `idle_timeout`. This catches servers that close idle connections.
// - A request whose write on a reused connection fails with a reset or
//   broken pipe is sent once more on a fresh connection: the server's socket
//   was already gone when the bytes arrived, so no server can have read it.
//   Every other failure (in particular one after the request was written,
//   such as a connection closed before any byte of the answer) fails the
//   call, since the server may have acted on the request.
// - A connection goes back to the pool only after a complete answer that
//   allows keep-alive, with nothing left over; any error closes it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/http_types.h"

namespace net {

struct HttpClientOptions {
  // PEM file of certificate authorities trusted in addition to the system
  // store (a private deployment's or a test's own CA); empty for none.
  std::string extra_ca_file;
  // An answer body larger than this fails the call.
  std::size_t max_body_bytes = 1024 * 1024;
  // So does a status line plus header block larger than this.
  std::size_t max_header_bytes = 16 * 1024;
  // Open connections per scheme, host and port, in use or idle.
  std::size_t max_connections_per_host = 32;
  // An idle connection older than this is closed instead of reused.
  std::chrono::milliseconds idle_timeout{20000};
};

enum class HttpCallError {
  kNone,
  kBadUrl,     // not an http:// or https:// address with a host
  kTimeout,    // the deadline passed (waiting for a connection included)
  kTransport,  // name resolution, connect, TLS, read or write failed
  kTooLarge,   // the answer's header block or body is over its bound
  kProtocol,   // the answer is not HTTP/1.x
};

std::string_view HttpCallErrorName(HttpCallError error);

struct HttpCall {
  std::string method = "POST";
  std::string url;
  HeaderList headers;  // sent as given; Host and Content-Length are added
  std::string body;
};

struct HttpCallResult {
  HttpCallError error = HttpCallError::kNone;
  std::string error_text;  // empty when error is kNone
  unsigned status = 0;
  std::string reason;  // the status line's reason phrase as sent ("OK")
  HeaderList headers;
  std::string body;

  bool Ok() const { return error == HttpCallError::kNone; }
};

// Counters for tests and benchmarks.
struct HttpClientStats {
  std::uint64_t connections_opened = 0;
  std::uint64_t requests_written = 0;
  std::uint64_t resent_on_fresh_connection = 0;
};

class HttpClient {
 public:
  // Throws std::runtime_error when the extra CA file cannot be loaded (a
  // start-up error).
  HttpClient(boost::asio::any_io_executor executor, HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `call` and reads the whole answer, everything done by `deadline`.
  // Any status is a completed call; the caller decides what it means.
  // Callable from any thread.
  boost::asio::awaitable<HttpCallResult> Send(HttpCall call, std::chrono::steady_clock::time_point deadline);

  HttpClientStats Stats() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace net
