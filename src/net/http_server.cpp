#include "net/http_server.h"

#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <charconv>
#include <csignal>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/spawn.h"
#include "metrics/exposition.h"
#include "metrics/metrics.h"
#include "net/admin_routes.h"
#include "net/runtime.h"

namespace net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Read by the accept loop's connection limit and by the metrics scrape.
metrics::Gauge& open_connections = metrics::Process().http.open_connections;

struct ConnectionSlot {
  ConnectionSlot() { open_connections.Add(); }
  ~ConnectionSlot() { open_connections.Sub(); }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
};

// Connections that have not yet received a complete request. A stopping
// server closes them at once, as a closed listener would have refused them:
// an idle client or a TLS handshake must not hold the stop for its whole
// time-out, while requests already read still get their answers.
class WaitingConnections {
 public:
  // One connection's entry; every member is used on the connection's strand.
  struct Entry {
    asio::any_io_executor strand;
    std::function<void()> close;
    bool waiting = true;
  };
  using EntryPtr = std::shared_ptr<Entry>;

  // Returns null when the server is already stopping: the connection is to
  // be closed without an answer.
  EntryPtr Add(asio::any_io_executor strand, std::function<void()> close) {
    auto entry = std::make_shared<Entry>(Entry{std::move(strand), std::move(close)});
    std::lock_guard lock(mu_);
    if (stopping_) return nullptr;
    entries_.push_back(entry);
    return entry;
  }

  // On the connection's strand, once its request is read or it ends.
  void Remove(const EntryPtr& entry) {
    entry->waiting = false;
    std::lock_guard lock(mu_);
    std::erase(entries_, entry);
  }

  // Closes every waiting connection, each on its own strand, where it is
  // checked to be still waiting (and so still alive).
  void CloseAll() {
    std::vector<EntryPtr> entries;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      entries.swap(entries_);
    }
    for (auto& entry : entries) {
      asio::post(entry->strand, [entry] {
        if (entry->waiting) entry->close();
      });
    }
  }

 private:
  std::mutex mu_;
  bool stopping_ = false;
  std::vector<EntryPtr> entries_;
};

WaitingConnections waiting_connections;

// Removes a connection from the waiting ones when its request has been read
// or it ends, whichever comes first.
class WaitingMark {
 public:
  explicit WaitingMark(WaitingConnections::EntryPtr entry) : entry_(std::move(entry)) {}
  ~WaitingMark() { Done(); }
  WaitingMark(const WaitingMark&) = delete;
  WaitingMark& operator=(const WaitingMark&) = delete;
  bool Refused() const { return entry_ == nullptr; }
  void Done() {
    if (entry_) waiting_connections.Remove(entry_);
    entry_ = nullptr;
  }

 private:
  WaitingConnections::EntryPtr entry_;
};

std::string PeerAddress(const tcp::socket& socket) {
  boost::system::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return {};
  const auto address = peer.address();
  std::string host = address.is_v6() && address.to_v6().is_v4_mapped()
                         ? asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string()
                         : address.to_string();
  if (address.is_v6() && !address.to_v6().is_v4_mapped()) host = "[" + host + "]";
  return host + ":" + std::to_string(peer.port());
}

std::shared_ptr<HttpRequest> ToRequest(http::request<http::string_body>&& in, std::string remote) {
  auto request = std::make_shared<HttpRequest>();
  request->method = std::string(in.method_string());
  request->target = std::string(in.target());
  const auto question = request->target.find('?');
  request->path = request->target.substr(0, question);
  if (question != std::string::npos) request->raw_query = request->target.substr(question + 1);
  request->query = common::Query::Parse(request->raw_query);
  request->headers.reserve(16);
  for (const auto& field : in) {
    request->headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request->body = std::move(in.body());
  request->remote_address = std::move(remote);
  return request;
}

http::response<http::string_body> ToBeast(HttpResponse&& response, unsigned version) {
  http::response<http::string_body> out{static_cast<http::status>(response.status), version};
  for (auto& [name, value] : response.headers) out.insert(name, value);
  if (!response.body.empty() && !response.Get("Content-Type")) {
    out.set(http::field::content_type, SniffContentType(response.body));
  }
  out.set(http::field::connection, "close");
  out.keep_alive(false);
  out.body() = std::move(response.body);
  out.prepare_payload();
  return out;
}

// Answers a request the parser rejected, then the connection closes.
unsigned StatusForReadError(const boost::system::error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  return 400;
}

bool IsParseError(const boost::system::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

void CloseTcp(TlsStream& stream) {
  // The answer is complete and framed by its length; closing the TCP
  // connection without waiting for the peer's close_notify keeps a slow or
  // silent client from holding the connection open.
  auto& socket = beast::get_lowest_layer(stream).socket();
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

// A rejected request may still be arriving. Closing with unread data makes
// the kernel reset the connection, and the client may lose the answer it has
// not read yet; so the rest is read and dropped, within a small budget.
asio::awaitable<void> DrainBriefly(TlsStream& stream) {
  constexpr std::size_t kBudget = 4 * 1024 * 1024;
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(1));
  std::array<char, 16 * 1024> sink;
  std::size_t total = 0;
  while (total < kBudget) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kUseTuple);
    if (ec) break;
    total += n;
  }
}

using TlsContextPtr = std::shared_ptr<asio::ssl::context>;

// Each connection keeps the TLS context it was accepted with, so a reload
// never touches a handshake in progress.
asio::awaitable<void> Session(tcp::socket socket, TlsContextPtr tls, const RouteTable& router,
                              const ServerLimits& limits) {
  ConnectionSlot slot;
  std::string remote = PeerAddress(socket);
  TlsStream stream(std::move(socket), *tls);
  // Declared after the stream: it leaves the waiting ones before the stream
  // is destroyed.
  WaitingMark waiting(
      waiting_connections.Add(stream.get_executor(), [&stream] { beast::get_lowest_layer(stream).close(); }));
  if (waiting.Refused()) {
    CloseTcp(stream);
    co_return;
  }

  beast::get_lowest_layer(stream).expires_after(limits.handshake_timeout);
  if (auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kUseTuple); ec) {
    metrics::Process().http.tls_handshake_failures.Add();
    CloseTcp(stream);
    co_return;
  }

  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
  parser.body_limit(limits.max_body_bytes);
  beast::get_lowest_layer(stream).expires_after(limits.read_timeout);
  auto [read_ec, read_bytes] = co_await http::async_read(stream, buffer, parser, kUseTuple);
  (void)read_bytes;
  waiting.Done();

  HttpResponse response;
  unsigned version = 11;
  if (read_ec) {
    if (!IsParseError(read_ec)) {  // time-out, reset, or the client went away
      CloseTcp(stream);
      co_return;
    }
    const unsigned status = StatusForReadError(read_ec);
    metrics::Process().http.Unrouted().Record(status, std::chrono::nanoseconds(0));
    AnswerPlain(response, status,
                status == 431 ? "431 Request Header Fields Too Large"
                              : (status == 413 ? "413 Request Entity Too Large" : "400 Bad Request"));
  } else {
    auto message = parser.release();
    version = message.version();
    const RequestPtr request = ToRequest(std::move(message), std::move(remote));
    co_await Dispatch(router, request, response);
  }

  auto out = ToBeast(std::move(response), version);
  beast::get_lowest_layer(stream).expires_after(limits.write_timeout);
  co_await http::async_write(stream, out, kUseTuple);
  if (read_ec) co_await DrainBriefly(stream);
  CloseTcp(stream);
}

struct ListenSpec {
  std::string host;
  std::string port;
};

std::optional<ListenSpec> SplitHostPort(const std::string& address, std::string* error) {
  const std::string value = address.empty() ? ":443" : address;
  const auto colon = value.rfind(':');
  if (colon == std::string::npos) {
    *error = "listen tcp " + value + ": address " + value + ": missing port in address";
    return std::nullopt;
  }
  ListenSpec listen{value.substr(0, colon), value.substr(colon + 1)};
  if (listen.host.size() >= 2 && listen.host.front() == '[' && listen.host.back() == ']') {
    listen.host = listen.host.substr(1, listen.host.size() - 2);
  }
  return listen;
}

// Binds the listening socket. An empty host listens on every interface,
// IPv6 and IPv4 alike where the machine has IPv6.
std::optional<tcp::acceptor> Bind(asio::io_context& ioc, const std::string& address, std::string* error) {
  const auto where = SplitHostPort(address, error);
  if (!where) return std::nullopt;
  unsigned port = 0;
  const char* port_end = where->port.data() + where->port.size();
  const auto [end, port_error] = std::from_chars(where->port.data(), port_end, port);
  if (port_error != std::errc() || end != port_end || port > 65535) {
    *error = "listen tcp " + address + ": invalid port " + where->port;
    return std::nullopt;
  }
  boost::system::error_code ec;
  std::vector<tcp::endpoint> endpoints;
  if (where->host.empty()) {
    endpoints.emplace_back(tcp::v6(), static_cast<unsigned short>(port));
    endpoints.emplace_back(tcp::v4(), static_cast<unsigned short>(port));
  } else {
    tcp::resolver resolver(ioc);
    const auto results = resolver.resolve(where->host, where->port,
                                          tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec) {
      *error = "listen tcp " + address + ": " + ec.message();
      return std::nullopt;
    }
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  for (const auto& endpoint : endpoints) {
    tcp::acceptor acceptor(ioc);
    acceptor.open(endpoint.protocol(), ec);
    if (ec) continue;
    if (endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec) continue;
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) continue;
    return acceptor;
  }
  *error = "listen tcp " + address + ": " + ec.message();
  return std::nullopt;
}

// TLS 1.2 with forward secrecy and AEAD ciphers only; TLS 1.3 keeps the
// library's suites (all of them AEAD).
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

std::string ConfigureTls(asio::ssl::context& tls, const TlsFiles& files) {
  SSL_CTX* ctx = tls.native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  if (SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1) return "tls: cipher list not supported";
  tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression |
                  asio::ssl::context::single_dh_use | SSL_OP_CIPHER_SERVER_PREFERENCE);
  boost::system::error_code ec;
  tls.use_certificate_chain_file(files.certificate_chain, ec);
  if (ec) {
    return "open " + files.certificate_chain + ": " + ec.message();
  }
  tls.use_private_key_file(files.private_key, asio::ssl::context::pem, ec);
  if (ec) {
    return "open " + files.private_key + ": " + ec.message();
  }
  return {};
}

// The TLS context new connections get; replaced on reload.
class TlsHolder {
 public:
  explicit TlsHolder(TlsFiles files) : files_(std::move(files)) {}

  // Builds a context from the files. On failure the current one stays and
  // the reason is returned.
  std::string Load() {
    auto fresh = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    if (std::string error = ConfigureTls(*fresh, files_); !error.empty()) return error;
    std::lock_guard lock(mutex_);
    current_ = std::move(fresh);
    return {};
  }

  TlsContextPtr Current() const {
    std::lock_guard lock(mutex_);
    return current_;
  }

 private:
  const TlsFiles files_;
  mutable std::mutex mutex_;
  TlsContextPtr current_;
};

asio::awaitable<void> AcceptLoop(tcp::acceptor& acceptor, const TlsHolder& tls, const RouteTable& router,
                                 const ServerLimits& limits) {
  auto& ioc = static_cast<asio::io_context&>(acceptor.get_executor().context());
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(ioc), kUseTuple);
    if (!acceptor.is_open()) co_return;  // stopping
    if (ec) {
      // Out of descriptors or a transient network error: pause rather than
      // spin, then keep accepting.
      common::Warn("accept: " + ec.message());
      asio::steady_timer pause(ioc, std::chrono::milliseconds(50));
      co_await pause.async_wait(kUseTuple);
      continue;
    }
    if (static_cast<std::size_t>(open_connections.Value()) >= limits.max_connections) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto executor = socket.get_executor();
    common::SpawnDetached(executor, Session(std::move(socket), tls.Current(), router, limits), "connection");
  }
}

// Signals, reloads and the drain of a stopping server. Everything here runs
// on one strand with the accept loop, so the acceptor is only ever touched
// from it.
class Lifecycle {
 public:
  Lifecycle(asio::io_context& ioc, tcp::acceptor& acceptor, TlsHolder& tls, const ServerControl& control)
      : ioc_(ioc),
        strand_(asio::make_strand(ioc)),
        signals_(strand_, SIGTERM, SIGINT, SIGHUP),
        acceptor_(acceptor),
        tls_(tls),
        control_(control) {}

  const asio::strand<asio::io_context::executor_type>& Strand() const { return strand_; }

  void Start() {
    asio::co_spawn(strand_, WatchSignals(), asio::detached);
    asio::co_spawn(strand_, RotateTickets(), asio::detached);
  }

  bool Stopped() const { return stopped_; }
  // The public listener accepts connections (not yet stopping).
  bool Listening() const { return !stopping_; }

 private:
  asio::awaitable<void> WatchSignals() {
    for (;;) {
      auto [ec, signal] = co_await signals_.async_wait(kUseTuple);
      if (ec) co_return;
      if (signal == SIGHUP) {
        Hangup();
        continue;
      }
      if (stopping_) {
        common::Out("second stop signal: exiting now");
        common::FlushConsole();
        std::_Exit(1);
      }
      stopping_ = true;
      common::Out(std::string(signal == SIGINT ? "SIGINT" : "SIGTERM") + ": stopping");
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      waiting_connections.CloseAll();
      asio::co_spawn(strand_, Drain(), asio::detached);
    }
  }

  void Hangup() {
    if (control_.on_hangup) control_.on_hangup();
    if (std::string error = tls_.Load(); !error.empty()) {
      common::Out("SIGHUP: certificate not reloaded, the previous one stays: " + error);
    }
  }

  // Connections, the statistics they started and the inserts those await
  // are all detached tasks: when none is left, every answered request's rows
  // have been written (or have failed and been printed).
  asio::awaitable<void> Drain() {
    const auto deadline = std::chrono::steady_clock::now() + control_.drain_time;
    asio::steady_timer tick(strand_);
    while (common::DetachedRunning() > 0 && std::chrono::steady_clock::now() < deadline) {
      tick.expires_after(std::chrono::milliseconds(10));
      co_await tick.async_wait(kUseTuple);
    }
    if (const std::size_t left = common::DetachedRunning(); left > 0) {
      common::Out("stopping: " + std::to_string(left) + " tasks still running after the drain time");
    }
    stopped_ = true;
    ioc_.stop();
  }

  // A fresh context has fresh session-ticket keys, so tickets issued before
  // the last rotation stop resuming sessions.
  asio::awaitable<void> RotateTickets() {
    asio::steady_timer timer(strand_);
    for (;;) {
      timer.expires_after(control_.ticket_rotation);
      if (auto [ec] = co_await timer.async_wait(kUseTuple); ec) co_return;
      if (std::string error = tls_.Load(); !error.empty()) {
        common::Out("tls: session-ticket keys not rotated: " + error);
      }
    }
  }

  asio::io_context& ioc_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::signal_set signals_;
  tcp::acceptor& acceptor_;
  TlsHolder& tls_;
  const ServerControl& control_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> stopped_{false};
};

// One probe per connection; a probe that does not finish its request line
// and headers in time is dropped.
constexpr auto kAdminTimeout = std::chrono::seconds(5);
constexpr std::uint32_t kAdminHeaderLimit = 8 * 1024;

asio::awaitable<void> AdminSession(tcp::socket socket, const AdminListener& admin,
                                   const Lifecycle& lifecycle) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(kAdminHeaderLimit);
  stream.expires_after(kAdminTimeout);
  auto [read_ec, read_bytes] = co_await http::async_read(stream, buffer, parser, kUseTuple);
  (void)read_bytes;
  if (read_ec) {
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return;
  }
  const auto& request = parser.get();
  http::response<http::string_body> out;
  out.version(request.version());
  const AdminRoute route = RouteAdmin(request.method_string(), request.target());
  switch (route) {
    case AdminRoute::kHealth:
      out.result(http::status::ok);
      out.body() = "ok\n";
      break;
    case AdminRoute::kReady: {
      std::string why;
      if (!lifecycle.Listening()) {
        why = "listener closed";
      } else if (admin.unready_reason) {
        why = co_await admin.unready_reason();
      }
      out.result(why.empty() ? http::status::ok : http::status::service_unavailable);
      out.body() = why.empty() ? "ready\n" : "not ready: " + why + "\n";
      break;
    }
    case AdminRoute::kMetrics:
      out.result(http::status::ok);
      out.body() = metrics::Exposition();
      break;
    case AdminRoute::kNotFound:
      out.result(http::status::not_found);
      out.body() = "404 page not found\n";
      break;
    case AdminRoute::kMethodNotAllowed:
      out.result(http::status::method_not_allowed);
      out.set(http::field::allow, "GET");
      break;
  }
  out.set(http::field::content_type,
          route == AdminRoute::kMetrics ? metrics::kExpositionContentType : "text/plain; charset=utf-8");
  out.set(http::field::cache_control, "no-store");
  out.keep_alive(false);
  out.prepare_payload();
  stream.expires_after(kAdminTimeout);
  co_await http::async_write(stream, out, kUseTuple);
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

// Admin probes are not counted for the drain: a stopping server answers
// them (readiness 503) until it exits.
asio::awaitable<void> AdminAcceptLoop(tcp::acceptor& acceptor, const AdminListener& admin,
                                      const Lifecycle& lifecycle) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kUseTuple);
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      continue;
    }
    auto executor = socket.get_executor();
    asio::co_spawn(executor, AdminSession(std::move(socket), admin, lifecycle), asio::detached);
  }
}

}  // namespace

std::string ServeHttps(const std::string& listen_address, const TlsFiles& tls_files, const RouteTable& router,
                       const ServerLimits& limits, const ServerControl& control) {
  asio::io_context& ioc = IoContext();
  TlsHolder tls(tls_files);
  if (std::string error = tls.Load(); !error.empty()) return error;

  std::string error;
  auto acceptor = Bind(ioc, listen_address, &error);
  if (!acceptor) return error;

  std::optional<tcp::acceptor> admin;
  if (!control.admin.address.empty()) {
    std::string admin_error;
    admin = Bind(ioc, control.admin.address, &admin_error);
    if (!admin) common::Out("admin listener not started: " + admin_error);
  }

  Lifecycle lifecycle(ioc, *acceptor, tls, control);
  lifecycle.Start();
  asio::co_spawn(lifecycle.Strand(), AcceptLoop(*acceptor, tls, router, limits), asio::detached);
  if (admin) {
    asio::co_spawn(ioc, AdminAcceptLoop(*admin, control.admin, lifecycle), asio::detached);
  }
  ioc.restart();
  std::vector<std::thread> threads;
  const int count = IoThreads();
  for (int i = 1; i < count; ++i) threads.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& t : threads) t.join();
  return lifecycle.Stopped() ? std::string() : "listener stopped";
}

}  // namespace net
