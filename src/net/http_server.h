#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "net/route_table.h"

namespace net {

// Bounds that keep slow or oversized clients from tying up the server.
struct ServerLimits {
  std::chrono::milliseconds handshake_timeout{10000};
  std::chrono::milliseconds read_timeout{10000};
  std::chrono::milliseconds write_timeout{10000};
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_body_bytes = 1024 * 1024;
  std::size_t max_connections = 10000;
};

struct TlsFiles {
  std::string certificate_chain;  // PEM
  std::string private_key;        // PEM
};

// Serves HTTPS on `listen_address` ("host:port", ":port", or empty for all
// interfaces on 443) with one request per connection, running the process's
// I/O context on IoThreads() threads. Returns only when the listener cannot
// start, with the reason.
std::string ServeHttps(const std::string& listen_address, const TlsFiles& tls, const RouteTable& router,
                       const ServerLimits& limits);

}  // namespace net
