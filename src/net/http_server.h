#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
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

// How the server stops and what it does between.
//  SIGTERM, SIGINT: stop accepting, close the connections that have not
//    yet sent a complete request, wait until requests in flight and the
//    background work they started (statistics rows) are over, at most
//    `drain_time`, then return. A second such signal exits at once.
//  SIGHUP: `on_hangup` (reopening the logs), then the certificate and key
//    are read again for new connections; open ones keep theirs.
// Every `ticket_rotation` the TLS context is rebuilt the same way, which
// gives it fresh session-ticket keys.
// The admin listener: plain HTTP on its own address, for the supervisor's
// and the load balancer's probes. "GET /healthz" answers 200 while the
// process runs; "GET /readyz" 200 while the public listener is open and
// `unready_reason` comes back empty, else 503 with the reason; "GET /metrics"
// the process's series in the Prometheus text format. Other paths get 404,
// other methods 405. It never touches the public port's routes.
struct AdminListener {
  std::string address;  // "host:port"; empty: no admin listener
  // Why a service the node needs does not answer; empty when all do.
  std::function<boost::asio::awaitable<std::string>()> unready_reason;
};

struct ServerControl {
  std::chrono::milliseconds drain_time{10000};
  std::chrono::seconds ticket_rotation{3600};
  std::function<void()> on_hangup;
  // Started beside the public listener; an address that cannot be bound is
  // reported on standard output and the server runs without it.
  AdminListener admin;
};

// Serves HTTPS on `listen_address` ("host:port", ":port", or empty for all
// interfaces on 443) with one request per connection, running the process's
// I/O context on IoThreads() threads. Returns the reason when the listener
// cannot start, or empty text once stopped by a signal and drained.
std::string ServeHttps(const std::string& listen_address, const TlsFiles& tls, const RouteTable& router,
                       const ServerLimits& limits, const ServerControl& control);

}  // namespace net
