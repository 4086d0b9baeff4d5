#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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
  // The key-exchange groups offered, in order of preference (OpenSSL's
  // list form, e.g. "X25519:P-256:P-384"); empty: the library's default.
  std::string groups;
};

// How the server stops and what it does between.
//  SIGTERM, SIGINT: "/readyz" turns 503 at once, while the server goes on
//    serving for `stop_delay`, so that a load balancer's health check sees
//    the node leave before its listener closes. Then the listener closes;
//    connections that have not yet sent their request line and headers get
//    a short last call to do so, and every request whose headers have
//    arrived is read to its end and answered. The server waits until
//    requests in flight and the background work they started (statistics
//    rows) are over, at most `drain_time` after the listener closed. A
//    second such signal exits at once (status 1).
//  SIGHUP: `on_hangup` (reopening the logs), then the certificate and key
//    are read again for new connections; open ones keep theirs.
// Every `ticket_rotation` the TLS context is rebuilt the same way, which
// gives it fresh session-ticket keys.
// The admin listener: plain HTTP on its own address, for the supervisor's
// and the load balancer's probes. "GET /healthz" answers 200 while the
// process runs; "GET /readyz" 200 while the server is not stopping and
// `unready_reason` comes back empty, else 503 with the reason; "GET /metrics"
// the process's series in the Prometheus text format. Other paths get 404,
// other methods 405. It never touches the public port's routes.
struct AdminListener {
  // Why a service the node needs does not answer; empty when all do.
  std::function<boost::asio::awaitable<std::string>()> unready_reason;
};

struct ServerControl {
  std::chrono::milliseconds stop_delay{0};
  std::chrono::milliseconds drain_time{10000};
  std::chrono::seconds ticket_rotation{3600};
  std::function<void()> on_hangup;
  // Where readiness and stopping are reported (sd_notify); empty: nowhere.
  std::string notify_socket;
  // Called once, on the I/O loop, when the server accepts connections.
  std::function<void()> on_serving;
  AdminListener admin;
};

// The addresses and files the server needs before it can serve.
struct ListenOptions {
  std::string address;  // "host:port", ":port", or empty for all interfaces on 443
  TlsFiles tls;
  std::string admin_address;  // "host:port"; empty: no admin listener
};

// Why the listeners could not be opened, by the option at fault.
struct OpenError {
  enum class Option { kCertificate, kPrivateKey, kGroups, kAddress, kAdminAddress };
  Option option = Option::kAddress;
  std::string detail;  // the system's or the TLS library's reason
};

// The TLS context and the bound sockets, opened before anything else starts
// so that a wrong address or certificate stops the process at once.
class Listeners;
struct ListenersDeleter {
  void operator()(Listeners* listeners) const;
};
using ListenersPtr = std::unique_ptr<Listeners, ListenersDeleter>;
struct OpenedListeners {
  ListenersPtr listeners;  // null on failure
  OpenError error;
};
OpenedListeners OpenListeners(const ListenOptions& options);

enum class StopOutcome {
  kDrained,  // stopped by a signal; everything in flight finished
  kCut,      // stopped by a signal; the drain time ran out with work left
  kFailed,   // the listener stopped on its own
};

// Serves HTTPS on the opened listeners with one request per connection,
// running the process's I/O context on IoThreads() threads, until a signal
// stops it (see ServerControl).
StopOutcome ServeHttps(Listeners& listeners, const RouteTable& router, const ServerLimits& limits,
                       const ServerControl& control);

// Tells the service manager listening on `socket_path` (systemd's
// NOTIFY_SOCKET) about the process's state: "READY=1", "STOPPING=1". With
// an empty path it does nothing.
void NotifyServiceManager(std::string_view socket_path, std::string_view state);

}  // namespace net
