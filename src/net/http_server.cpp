#include "net/http_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
#include "net/http_server_rules.h"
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

// Connections that have not yet received a complete request line and
// header block. When the listener closes they get a last call: a connection
// accepted a moment before, still in its handshake or halfway through its
// headers, is served; those still waiting when the last call is over are
// closed, as a closed listener would have refused them, so an idle client
// cannot hold the stop for its whole time-out.
class WaitingConnections {
 public:
  // One connection's entry; every member is used on the connection's strand.
  struct Entry {
    asio::any_io_executor strand;
    std::function<void()> close;
    bool waiting = true;
  };
  using EntryPtr = std::shared_ptr<Entry>;

  // Returns null once the last call is over: the connection is to be closed
  // without an answer.
  EntryPtr Add(asio::any_io_executor strand, std::function<void()> close) {
    auto entry = std::make_shared<Entry>(Entry{std::move(strand), std::move(close)});
    std::lock_guard lock(mu_);
    if (closed_) return nullptr;
    entries_.push_back(entry);
    return entry;
  }

  // On the connection's strand, once its headers are read or it ends.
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
      closed_ = true;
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
  bool closed_ = false;
  std::vector<EntryPtr> entries_;
};

WaitingConnections waiting_connections;

// Long enough for a connection accepted just before the listener closed to
// finish its handshake and send its headers on a busy machine.
constexpr auto kLastCall = std::chrono::seconds(1);

// Removes a connection from the waiting ones when its headers have been
// read or it ends, whichever comes first.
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

using RequestMessage = http::request<http::string_body>;

std::shared_ptr<HttpRequest> ToRequest(RequestMessage&& in, RequestTarget&& target, std::string remote) {
  auto request = std::make_shared<HttpRequest>();
  request->method = std::string(in.method_string());
  request->target = std::move(target.origin_form);
  request->path = std::move(target.path);
  request->raw_query = std::move(target.raw_query);
  request->query = common::Query::Parse(request->raw_query);
  request->headers.reserve(16);
  for (const auto& field : in) {
    // An absolute-form target names the host itself; its Host line is not
    // to be trusted over it.
    if (target.form == RequestTarget::Form::kAbsolute && field.name() == http::field::host) continue;
    request->headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  if (target.form == RequestTarget::Form::kAbsolute) request->headers.emplace_back("Host", target.authority);
  request->body = std::move(in.body());
  request->remote_address = std::move(remote);
  return request;
}

// The Date of answers sent within one second is the same text: it is made
// once per second and thread.
const std::string& CurrentHttpDate() {
  thread_local std::time_t last = 0;
  thread_local std::string text;
  const auto now = std::chrono::system_clock::now();
  const std::time_t second = std::chrono::system_clock::to_time_t(now);
  if (second != last) {
    text = HttpDate(now);
    last = second;
  }
  return text;
}

// Every answer is HTTP/1.1, the highest version the server speaks, whatever
// 1.x the client sent.
http::response<http::string_body> ToBeast(HttpResponse&& response) {
  http::response<http::string_body> out{static_cast<http::status>(response.status), 11};
  for (auto& [name, value] : response.headers) out.insert(name, value);
  if (!response.body.empty() && !response.Get("Content-Type")) {
    out.set(http::field::content_type, SniffContentType(response.body));
  }
  out.set(http::field::date, CurrentHttpDate());
  out.set(http::field::connection, "close");
  out.keep_alive(false);
  out.body() = std::move(response.body);
  out.prepare_payload();
  return out;
}

bool IsParseError(const boost::system::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// The answer to a request the parser rejected. The header limit covers the
// request line and the header block: when it is reached before the request
// line was complete (the parser has no target yet), the target is too long
// (414), otherwise the header block is (431). A well-formed version of
// another major than 1 ("HTTP/2.0" sent in clear text) is 505; the request
// line it stands in is still in `buffer`, unparsed.
unsigned StatusForReadError(const boost::system::error_code& ec, const RequestMessage& message,
                            const beast::flat_buffer& buffer) {
  if (ec == http::error::header_limit) return message.target().empty() ? 414 : 431;
  if (ec == http::error::bad_version) {
    const std::string_view received(static_cast<const char*>(buffer.data().data()), buffer.size());
    const std::string_view line = received.substr(0, received.find("\r\n"));
    const auto at = line.rfind(" HTTP/");
    const std::string_view version = at == std::string_view::npos ? "" : line.substr(at + 6);
    const bool digits = version.size() == 3 && std::isdigit(static_cast<unsigned char>(version[0])) &&
                        version[1] == '.' && std::isdigit(static_cast<unsigned char>(version[2]));
    return digits && version[0] != '1' ? 505 : 400;
  }
  if (ec == http::error::body_limit) return 413;
  return 400;
}

std::string_view StatusText(unsigned status) {
  switch (status) {
    case 413:
      return "413 Request Entity Too Large";
    case 414:
      return "414 URI Too Long";
    case 431:
      return "431 Request Header Fields Too Large";
    case 501:
      return "501 Not Implemented";
    case 505:
      return "505 HTTP Version Not Supported";
    default:
      return "400 Bad Request";
  }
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

// After the answer to a request the server did not read to its end. The
// client sees the end of the answer at once (our side is shut); what it
// may still be sending is read and dropped until it closes, within a small
// budget, because closing with unread data makes the kernel reset the
// connection and the client could lose the answer it has not read yet.
asio::awaitable<void> CloseAfterRefusal(TlsStream& stream) {
  constexpr std::size_t kBudget = 4 * 1024 * 1024;
  auto& lowest = beast::get_lowest_layer(stream);
  boost::system::error_code ignored;
  lowest.socket().shutdown(tcp::socket::shutdown_send, ignored);
  lowest.expires_after(std::chrono::seconds(1));
  std::array<char, 16 * 1024> sink;
  std::size_t total = 0;
  while (total < kBudget) {
    auto [ec, n] = co_await lowest.async_read_some(asio::buffer(sink), kUseTuple);
    if (ec) break;
    total += n;
  }
  lowest.socket().close(ignored);
}

using TlsContextPtr = std::shared_ptr<asio::ssl::context>;

RequestHead HeadOf(const RequestMessage& message) {
  RequestHead head;
  head.method = message.method_string();
  head.target = message.target();
  head.version = message.version();
  for (const auto& field : message) {
    switch (field.name()) {
      case http::field::host:
        head.host.push_back(field.value());
        break;
      case http::field::transfer_encoding:
        head.transfer_encoding.push_back(field.value());
        break;
      case http::field::expect:
        head.expect.push_back(field.value());
        break;
      default:
        break;
    }
  }
  return head;
}

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

using Parser = http::request_parser<http::string_body>;

// A plain answer of the server's own to a request it would not serve.
void Refuse(HttpResponse& response, unsigned status, std::string_view detail = {}) {
  metrics::Process().http.Unrouted().Record(status, std::chrono::nanoseconds(0));
  std::string body(StatusText(status));
  if (!detail.empty()) body.append(": ").append(detail);
  AnswerPlain(response, status, body);
}

// What became of a request once its headers were read.
enum class Reading {
  kWhole,    // read to its end
  kPartial,  // answered before its end: bytes may still come
  kGone,     // the client went away or timed out: nothing to answer
};

// Checks the request's head, reads its body (after "100 Continue" where the
// client waits for one) and fills `response`: the route's answer, or the
// server's refusal.
asio::awaitable<Reading> Answer(TlsStream& stream, beast::flat_buffer& buffer, Parser& parser,
                                const RouteTable& router, std::string remote, HttpResponse& response) {
  HeadCheck check = CheckRequestHead(HeadOf(parser.get()));
  if (check.status != 0) {
    Refuse(response, check.status, check.reason);
    co_return Reading::kPartial;
  }
  const auto outcome =
      router.Find(parser.get().method_string(), check.target.path, check.target.raw_query).outcome;
  if (check.expect_continue && outcome != RouteTable::Outcome::kHandler) {
    // The final answer is known without the body: the client need not send it.
  } else if (!parser.is_done()) {
    if (check.expect_continue) co_await asio::async_write(stream, asio::buffer(kContinue), kUseTuple);
    auto [ec, bytes] = co_await http::async_read(stream, buffer, parser, kUseTuple);
    (void)bytes;
    if (ec && !IsParseError(ec)) co_return Reading::kGone;
    if (ec) {
      Refuse(response, StatusForReadError(ec, parser.get(), buffer));
      co_return Reading::kPartial;
    }
  }
  const Reading reading = parser.is_done() ? Reading::kWhole : Reading::kPartial;
  const RequestPtr request = ToRequest(parser.release(), std::move(check.target), std::move(remote));
  co_await Dispatch(router, request, response);
  co_return reading;
}

constexpr std::size_t kFirstReadBytes = 4096;

// Waits until the client has sent something (its TLS hello follows the
// connect at once), at most `timeout`. Starting the handshake only then
// spares it a first pass through the TLS engine that can only ask for input,
// and the read that finds none. False on time-out, close or error.
asio::awaitable<bool> Readable(beast::tcp_stream& stream, std::chrono::milliseconds timeout) {
  asio::steady_timer deadline(stream.get_executor());
  deadline.expires_after(timeout);
  // The handler touches the stream only when the timer fired, which is
  // while the wait below is still pending.
  deadline.async_wait([&stream](boost::system::error_code ec) {
    if (!ec) stream.socket().cancel();
  });
  auto [ec] = co_await stream.socket().async_wait(tcp::socket::wait_read, kUseTuple);
  deadline.cancel();
  co_return !ec;
}

// Each connection keeps the TLS context it was accepted with, so a reload
// never touches a handshake in progress. A request is in flight once its
// request line and headers have arrived: from then on a stopping server
// reads its body, answers it and lets its statistics finish.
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

  const auto handshake_deadline = std::chrono::steady_clock::now() + limits.handshake_timeout;
  if (!co_await Readable(beast::get_lowest_layer(stream), limits.handshake_timeout)) {
    metrics::Process().http.tls_handshake_failures.Add();
    CloseTcp(stream);
    co_return;
  }
  beast::get_lowest_layer(stream).expires_at(handshake_deadline);
  if (auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kUseTuple); ec) {
    metrics::Process().http.tls_handshake_failures.Add();
    CloseTcp(stream);
    co_return;
  }

  // Room for a whole request line and headers of a browser's request in the
  // first read: the default start (512 bytes) took two or three rounds
  // through the TLS engine and the parser.
  beast::flat_buffer buffer;
  buffer.reserve(kFirstReadBytes);
  Parser parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
  parser.body_limit(limits.max_body_bytes);
  // One deadline covers the headers and the body.
  beast::get_lowest_layer(stream).expires_after(limits.read_timeout);
  auto [header_ec, header_bytes] = co_await http::async_read_header(stream, buffer, parser, kUseTuple);
  (void)header_bytes;
  waiting.Done();

  HttpResponse response;
  Reading reading = Reading::kPartial;
  if (header_ec && IsParseError(header_ec)) {
    Refuse(response, StatusForReadError(header_ec, parser.get(), buffer));
  } else if (header_ec) {
    reading = Reading::kGone;  // time-out, reset, or the client went away
  } else {
    reading = co_await Answer(stream, buffer, parser, router, std::move(remote), response);
  }
  if (reading == Reading::kGone) {
    CloseTcp(stream);
    co_return;
  }

  auto out = ToBeast(std::move(response));
  beast::get_lowest_layer(stream).expires_after(limits.write_timeout);
  auto [write_ec, written] = co_await http::async_write(stream, out, kUseTuple);
  (void)written;
  if (write_ec || reading == Reading::kWhole) {
    CloseTcp(stream);
  } else {
    co_await CloseAfterRefusal(stream);
  }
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

std::string ConfigureTls(asio::ssl::context& tls, const TlsFiles& files, OpenError::Option* at_fault) {
  SSL_CTX* ctx = tls.native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  if (SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1) return "tls: cipher list not supported";
  tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression |
                  asio::ssl::context::single_dh_use | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Browsers lead with X25519: a server that prefers it answers their key
  // share at once, whatever the machine's own OpenSSL configuration puts first.
  if (at_fault) *at_fault = OpenError::Option::kGroups;
  if (!files.groups.empty() && SSL_CTX_set1_groups_list(ctx, files.groups.c_str()) != 1) {
    ERR_clear_error();
    return "tls: groups \"" + files.groups + "\" not supported";
  }
  boost::system::error_code ec;
  if (at_fault) *at_fault = OpenError::Option::kCertificate;
  if (files.certificate_chain.empty()) return "no certificate chain file given";
  tls.use_certificate_chain_file(files.certificate_chain, ec);
  if (ec) return "cannot load certificate chain " + files.certificate_chain + ": " + ec.message();
  if (at_fault) *at_fault = OpenError::Option::kPrivateKey;
  if (files.private_key.empty()) return "no private key file given";
  tls.use_private_key_file(files.private_key, asio::ssl::context::pem, ec);
  if (ec) return "cannot load private key " + files.private_key + ": " + ec.message();
  if (SSL_CTX_check_private_key(tls.native_handle()) != 1) {
    return "private key " + files.private_key + " does not match the certificate";
  }
  return {};
}

// The TLS context new connections get; replaced on reload.
class TlsHolder {
 public:
  explicit TlsHolder(TlsFiles files) : files_(std::move(files)) {}

  // Builds a context from the files. On failure the current one stays and
  // the reason is returned.
  std::string Load(OpenError::Option* at_fault = nullptr) {
    auto fresh = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    if (std::string error = ConfigureTls(*fresh, files_, at_fault); !error.empty()) return error;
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

void StartSession(tcp::socket socket, const TlsHolder& tls, const RouteTable& router,
                  const ServerLimits& limits) {
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  auto executor = socket.get_executor();
  common::SpawnDetached(executor, Session(std::move(socket), tls.Current(), router, limits), "connection");
}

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
    StartSession(std::move(socket), tls, router, limits);
  }
}

// Closing a listening socket resets the connections the kernel has
// completed but the server not yet accepted; those clients did nothing
// wrong, so they are taken in and served first.
void CloseListener(tcp::acceptor& acceptor, const std::function<void(tcp::socket)>& serve) {
  auto& ioc = static_cast<asio::io_context&>(acceptor.get_executor().context());
  boost::system::error_code ec;
  acceptor.non_blocking(true, ec);
  while (!ec) {
    tcp::socket socket = acceptor.accept(asio::make_strand(ioc), ec);
    if (!ec) serve(std::move(socket));
  }
  acceptor.close(ec);
}

// Signals, reloads and the drain of a stopping server. Everything here runs
// on one strand with the accept loop, so the acceptor is only ever touched
// from it.
class Lifecycle {
 public:
  Lifecycle(asio::io_context& ioc, tcp::acceptor& acceptor, TlsHolder& tls, const ServerControl& control,
            std::function<void(tcp::socket)> serve)
      : serve_(std::move(serve)),
        ioc_(ioc),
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

  StopOutcome Outcome() const { return outcome_; }
  // Why a stopping server is not ready; empty while it is not stopping.
  std::string StoppingReason() const {
    if (listener_closed_) return "listener closed";
    return stopping_ ? "stopping" : "";
  }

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
      NotifyServiceManager(control_.notify_socket, "STOPPING=1");
      common::Out(std::string(signal == SIGINT ? "SIGINT" : "SIGTERM") + ": stopping; serving " +
                  std::to_string(control_.stop_delay.count()) + " ms more, then draining for at most " +
                  std::to_string(control_.drain_time.count()) + " ms");
      asio::co_spawn(strand_, Stop(), asio::detached);
    }
  }

  void Hangup() {
    if (control_.on_hangup) control_.on_hangup();
    if (std::string error = tls_.Load(); !error.empty()) {
      common::Out("SIGHUP: certificate not reloaded, the previous one stays: " + error);
    }
  }

  // Readiness already says 503; the server serves on for the delay, so
  // that the load balancer stops sending before the listener closes. Then
  // connections, the statistics they started and the inserts those await
  // are all detached tasks: when none is left, every answered request's
  // rows have been written (or have failed and been printed).
  asio::awaitable<void> Stop() {
    asio::steady_timer tick(strand_);
    if (control_.stop_delay.count() > 0) {
      tick.expires_after(control_.stop_delay);
      co_await tick.async_wait(kUseTuple);
    }
    listener_closed_ = true;
    CloseListener(acceptor_, serve_);
    const auto closed = std::chrono::steady_clock::now();
    const auto deadline = closed + control_.drain_time;
    // Idle connections are closed well inside a short drain time: they hold
    // no request, and are not counted as cut.
    const auto last_call_end =
        closed + std::min<std::chrono::steady_clock::duration>(kLastCall, control_.drain_time / 2);
    bool last_call = true;
    while (common::DetachedRunning() > 0 && std::chrono::steady_clock::now() < deadline) {
      if (last_call && std::chrono::steady_clock::now() >= last_call_end) {
        waiting_connections.CloseAll();
        last_call = false;
      }
      tick.expires_after(std::chrono::milliseconds(10));
      co_await tick.async_wait(kUseTuple);
    }
    outcome_ = StopOutcome::kDrained;
    if (const std::size_t left = common::DetachedRunning(); left > 0) {
      common::Out("stopping: " + std::to_string(left) +
                  " tasks (requests or their statistics) cut by the drain time");
      outcome_ = StopOutcome::kCut;
    }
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

  std::function<void(tcp::socket)> serve_;
  asio::io_context& ioc_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::signal_set signals_;
  tcp::acceptor& acceptor_;
  TlsHolder& tls_;
  const ServerControl& control_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> listener_closed_{false};
  StopOutcome outcome_ = StopOutcome::kFailed;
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
      std::string why = lifecycle.StoppingReason();
      if (why.empty() && admin.unready_reason) {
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
  out.set(http::field::date, CurrentHttpDate());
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

class Listeners {
 public:
  explicit Listeners(const TlsFiles& files) : tls(files), acceptor(IoContext()) {}
  TlsHolder tls;
  tcp::acceptor acceptor;
  std::optional<tcp::acceptor> admin;
};

void ListenersDeleter::operator()(Listeners* listeners) const { delete listeners; }

OpenedListeners OpenListeners(const ListenOptions& options) {
  OpenedListeners opened;
  ListenersPtr listeners(new Listeners(options.tls));
  if (std::string error = listeners->tls.Load(&opened.error.option); !error.empty()) {
    opened.error.detail = std::move(error);
    return opened;
  }
  asio::io_context& ioc = IoContext();
  std::string error;
  auto acceptor = Bind(ioc, options.address, &error);
  if (!acceptor) {
    opened.error = {OpenError::Option::kAddress, std::move(error)};
    return opened;
  }
  listeners->acceptor = std::move(*acceptor);
  if (!options.admin_address.empty()) {
    listeners->admin = Bind(ioc, options.admin_address, &error);
    if (!listeners->admin) {
      opened.error = {OpenError::Option::kAdminAddress, std::move(error)};
      return opened;
    }
  }
  opened.listeners = std::move(listeners);
  return opened;
}

StopOutcome ServeHttps(Listeners& listeners, const RouteTable& router, const ServerLimits& limits,
                       const ServerControl& control) {
  asio::io_context& ioc = IoContext();
  Lifecycle lifecycle(ioc, listeners.acceptor, listeners.tls, control, [&](tcp::socket socket) {
    StartSession(std::move(socket), listeners.tls, router, limits);
  });
  lifecycle.Start();
  asio::co_spawn(lifecycle.Strand(), AcceptLoop(listeners.acceptor, listeners.tls, router, limits),
                 asio::detached);
  if (listeners.admin) {
    asio::co_spawn(ioc, AdminAcceptLoop(*listeners.admin, control.admin, lifecycle), asio::detached);
  }
  // Posted behind the accept loop's start: it runs once the loop serves.
  asio::post(lifecycle.Strand(), [&control] {
    if (control.on_serving) control.on_serving();
    NotifyServiceManager(control.notify_socket, "READY=1");
  });
  ioc.restart();
  std::vector<std::thread> threads;
  const int count = IoThreads();
  for (int i = 1; i < count; ++i) threads.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& t : threads) t.join();
  return lifecycle.Outcome();
}

void NotifyServiceManager(std::string_view socket_path, std::string_view state) {
  if (socket_path.empty()) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string_view path = socket_path;
  const std::size_t length = path.size();
  if (length >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path.data(), length);
  // "@name" is a socket in the abstract namespace: a leading NUL instead.
  if (path[0] == '@') address.sun_path[0] = '\0';
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  if (::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
               size) < 0) {
    common::Out(std::string("sd_notify ") + std::string(state) + ": " + std::strerror(errno));
  }
  ::close(fd);
}

}  // namespace net
