#include "net/http_client.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/task_group.h"

namespace net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// Where a call goes.
struct Target {
  bool tls = false;
  std::string host;         // name or address, IPv6 without brackets
  std::string port;         // 80 / 443 when the address names none
  std::string host_header;  // as written in the address
  std::string target;       // path and query
  std::string key;          // the pool's key: scheme, host, port
};

std::optional<Target> ParseTarget(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& u = *parsed;
  Target t;
  if (u.scheme_id() == boost::urls::scheme::https) {
    t.tls = true;
  } else if (u.scheme_id() != boost::urls::scheme::http) {
    return std::nullopt;
  }
  if (!u.has_authority() || u.has_userinfo() || u.encoded_host_address().empty()) return std::nullopt;
  t.host = u.host_address();
  t.port = u.has_port() ? std::string(u.port()) : (t.tls ? "443" : "80");
  t.host_header = u.encoded_host_and_port();
  t.target = u.encoded_target();
  if (t.target.empty() || t.target.front() != '/') t.target.insert(0, "/");
  t.key = (t.tls ? "https://" : "http://") + t.host + ":" + t.port;
  return t;
}

// A completion that fires once, with whichever event comes first (an answer
// or a deadline); later events are dropped. An event that comes before the
// waiting coroutine has attached its handler is kept for it.
template <class T>
class OneShot {
 public:
  template <class Handler>
  void Attach(Handler&& handler) {
    auto completion = common::PostedCompletion<T>::Make(std::forward<Handler>(handler));
    std::unique_lock lock(mutex_);
    if (early_) {
      T early = std::move(*early_);
      lock.unlock();
      completion->Post(std::move(early));
      return;
    }
    completion_ = std::move(completion);
  }

  // False when an earlier event already fired.
  bool Fire(T value) {
    std::unique_lock lock(mutex_);
    if (done_) return false;
    done_ = true;
    if (!completion_) {
      early_.emplace(std::move(value));
      return true;
    }
    auto completion = std::move(completion_);
    lock.unlock();
    completion->Post(std::move(value));
    return true;
  }

 private:
  std::mutex mutex_;
  bool done_ = false;
  std::optional<T> early_;
  std::unique_ptr<common::PostedCompletion<T>> completion_;
};

// Runs `start` (which fires `shot` when its work is done) and waits for the
// shot, or fires it with `on_deadline` at `deadline`. The work itself is not
// awaited: a name lookup cannot be interrupted, so it finishes in the
// background and its late answer is dropped.
//
// The handler is attached last: once attached, the coroutine may resume on
// another thread (and cancel the timer) while this one is still here.
// Parameters are references, so the caller's co_await builds no temporaries.
template <class T>
asio::awaitable<T> FirstOf(const std::shared_ptr<OneShot<T>>& shot, const std::function<void()>& start,
                           Clock::time_point deadline, const T& on_deadline) {
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, deadline);
  auto initiation = [shot, timer, &start, &on_deadline](auto handler) {
    start();
    timer->async_wait([shot, timer, on_deadline](const error_code&) { shot->Fire(on_deadline); });
    shot->Attach(std::move(handler));
  };
  T result =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(T)>(initiation, asio::use_awaitable);
  timer->cancel();
  co_return result;
}

struct Connection {
  std::unique_ptr<beast::tcp_stream> tcp;  // plain, or
  std::unique_ptr<TlsStream> tls;          // TLS over TCP
  beast::flat_buffer buffer;
  Clock::time_point idle_since;

  beast::tcp_stream& Lowest() { return tls ? beast::get_lowest_layer(*tls) : *tcp; }

  // Without a close_notify: the server does not wait for it, and awaiting it
  // would only hold the call.
  void Close() {
    error_code ec;
    Lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
    Lowest().socket().close(ec);
  }

  // An idle connection is usable while nothing has arrived on it: a byte
  // (a TLS alert, a stray answer) or the end of stream means the server is
  // done with it.
  bool LooksUsable() {
    auto& socket = Lowest().socket();
    if (!socket.is_open()) return false;
    char byte;
    const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
};
using ConnectionPtr = std::unique_ptr<Connection>;

struct HostPool {
  std::size_t open = 0;  // connections in use or idle, and slots being opened
  std::vector<ConnectionPtr> idle;
  std::deque<std::shared_ptr<OneShot<bool>>> waiters;
};

enum class Exchanged {
  kReusable,  // a complete answer; the connection may serve the next call
  kClose,     // a complete answer; the connection is done
  kNotSent,   // the write failed on a connection the server had closed
  kFailed,
};

HttpCallResult Failure(HttpCallError error, std::string text) {
  HttpCallResult result;
  result.error = error;
  result.error_text = std::move(text);
  return result;
}

HttpCallResult IoFailure(const error_code& ec, std::string_view step, const Target& target,
                         Clock::time_point deadline) {
  std::string text = std::string(step) + " " + target.key + ": " + ec.message();
  if (ec == beast::error::timeout || Clock::now() >= deadline) return Failure(HttpCallError::kTimeout, text);
  if (ec == http::error::body_limit || ec == http::error::header_limit ||
      ec == http::error::buffer_overflow) {
    return Failure(HttpCallError::kTooLarge, text);
  }
  if (ec.category() == http::make_error_code(http::error::bad_version).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message) {
    return Failure(HttpCallError::kProtocol, text);
  }
  return Failure(HttpCallError::kTransport, text);
}

bool ClosedByPeer(const error_code& ec) {
  return ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::error::not_connected || ec == asio::error::eof;
}

}  // namespace

std::string_view HttpCallErrorName(HttpCallError error) {
  switch (error) {
    case HttpCallError::kNone:
      return "none";
    case HttpCallError::kBadUrl:
      return "bad url";
    case HttpCallError::kTimeout:
      return "time-out";
    case HttpCallError::kTransport:
      return "transport";
    case HttpCallError::kTooLarge:
      return "too large";
    case HttpCallError::kProtocol:
      return "protocol";
  }
  return "unknown";
}

struct HttpClient::Impl {
  Impl(asio::any_io_executor ex, HttpClientOptions opts)
      : executor(std::move(ex)), options(std::move(opts)), tls_context(asio::ssl::context::tls_client) {
    tls_context.set_default_verify_paths();
    if (!options.extra_ca_file.empty()) {
      error_code ec;
      tls_context.load_verify_file(options.extra_ca_file, ec);
      if (ec) throw std::runtime_error("cannot load CA file " + options.extra_ca_file + ": " + ec.message());
    }
    tls_context.set_verify_mode(asio::ssl::verify_peer);
    SSL_CTX_set_min_proto_version(tls_context.native_handle(), TLS1_2_VERSION);
    if (options.max_connections_per_host == 0) options.max_connections_per_host = 1;
  }

  ~Impl() {
    for (auto& [key, pool] : pools) {
      for (auto& connection : pool.idle) connection->Close();
    }
  }

  asio::awaitable<HttpCallResult> Send(HttpCall& call, Clock::time_point deadline);

  // An idle connection of the host, or nothing and a slot to open one.
  asio::awaitable<std::pair<ConnectionPtr, bool>> Acquire(const std::string& key, Clock::time_point deadline);
  asio::awaitable<ConnectionPtr> Open(const Target& target, Clock::time_point deadline,
                                      HttpCallResult& result);
  template <class Stream>
  asio::awaitable<Exchanged> Exchange(Stream& stream, Connection& connection,
                                      const http::request<http::string_body>& request, const Target& target,
                                      Clock::time_point deadline, HttpCallResult& result);
  // Hands a connection back for reuse.
  void Keep(const std::string& key, ConnectionPtr connection);
  // Closes a connection (or gives back the slot of one never opened).
  void Drop(const std::string& key, ConnectionPtr connection);
  // Under the lock: lets the first waiter still waiting try again.
  static void WakeOne(HostPool& pool);

  asio::any_io_executor executor;
  HttpClientOptions options;
  asio::ssl::context tls_context;
  std::mutex mutex;
  std::map<std::string, HostPool> pools;
  std::atomic<std::uint64_t> connections_opened{0};
  std::atomic<std::uint64_t> requests_written{0};
  std::atomic<std::uint64_t> resent{0};
};

void HttpClient::Impl::WakeOne(HostPool& pool) {
  while (!pool.waiters.empty()) {
    auto waiter = std::move(pool.waiters.front());
    pool.waiters.pop_front();
    if (waiter->Fire(true)) return;
  }
}

void HttpClient::Impl::Keep(const std::string& key, ConnectionPtr connection) {
  const auto now = Clock::now();
  connection->idle_since = now;
  std::vector<ConnectionPtr> expired;
  {
    std::lock_guard lock(mutex);
    HostPool& pool = pools[key];
    pool.idle.push_back(std::move(connection));
    WakeOne(pool);
    // Hosts that are not called again would otherwise keep their idle
    // connections open for as long as the process runs.
    for (auto it = pools.begin(); it != pools.end();) {
      auto& idle = it->second.idle;
      while (!idle.empty() && now - idle.front()->idle_since >= options.idle_timeout) {
        expired.push_back(std::move(idle.front()));
        idle.erase(idle.begin());
        --it->second.open;
      }
      if (it->second.open == 0 && it->second.waiters.empty()) {
        it = pools.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& stale : expired) stale->Close();
}

void HttpClient::Impl::Drop(const std::string& key, ConnectionPtr connection) {
  if (connection) connection->Close();
  std::lock_guard lock(mutex);
  auto it = pools.find(key);
  if (it == pools.end()) return;
  HostPool& pool = it->second;
  --pool.open;
  WakeOne(pool);
  if (pool.open == 0 && pool.waiters.empty()) pools.erase(it);
}

asio::awaitable<std::pair<ConnectionPtr, bool>> HttpClient::Impl::Acquire(const std::string& key,
                                                                          Clock::time_point deadline) {
  for (;;) {
    ConnectionPtr found;
    bool slot = false;
    std::vector<ConnectionPtr> stale;
    std::shared_ptr<OneShot<bool>> waiter;
    {
      std::lock_guard lock(mutex);
      HostPool& pool = pools[key];
      const auto now = Clock::now();
      while (!pool.idle.empty() && !found) {
        ConnectionPtr candidate = std::move(pool.idle.back());
        pool.idle.pop_back();
        if (now - candidate->idle_since < options.idle_timeout && candidate->LooksUsable()) {
          found = std::move(candidate);
        } else {
          stale.push_back(std::move(candidate));
          --pool.open;
        }
      }
      if (!found) {
        if (pool.open < options.max_connections_per_host) {
          ++pool.open;
          slot = true;
        } else {
          waiter = std::make_shared<OneShot<bool>>();
          pool.waiters.push_back(waiter);
        }
      }
      // Slots freed by stale connections beyond the one taken here.
      for (std::size_t i = slot ? 1 : 0; i < stale.size(); ++i) WakeOne(pool);
    }
    for (auto& connection : stale) connection->Close();
    if (found || slot) co_return std::pair<ConnectionPtr, bool>(std::move(found), true);

    const std::function<void()> nothing_to_start = [] {};
    const bool not_woken = false;
    const bool woken = co_await FirstOf<bool>(waiter, nothing_to_start, deadline, not_woken);
    if (!woken) co_return std::pair<ConnectionPtr, bool>(nullptr, false);
  }
}

asio::awaitable<ConnectionPtr> HttpClient::Impl::Open(const Target& target, Clock::time_point deadline,
                                                      HttpCallResult& result) {
  auto resolver = std::make_shared<tcp::resolver>(executor);
  using Resolved = std::pair<error_code, tcp::resolver::results_type>;
  auto shot = std::make_shared<OneShot<Resolved>>();
  const std::function<void()> start = [shot, resolver, host = target.host, port = target.port] {
    resolver->async_resolve(host, port,
                            [shot, resolver](const error_code& ec, tcp::resolver::results_type r) {
                              shot->Fire(Resolved(ec, std::move(r)));
                            });
  };
  const Resolved on_deadline(beast::error::timeout, {});
  auto [ec, endpoints] = co_await FirstOf<Resolved>(shot, start, deadline, on_deadline);
  if (ec) {
    result = IoFailure(ec, "resolve", target, deadline);
    co_return nullptr;
  }

  auto connection = std::make_unique<Connection>();
  if (target.tls) {
    connection->tls = std::make_unique<TlsStream>(executor, tls_context);
  } else {
    connection->tcp = std::make_unique<beast::tcp_stream>(executor);
  }
  beast::tcp_stream& lowest = connection->Lowest();
  lowest.expires_at(deadline);
  auto [connect_ec, endpoint] = co_await lowest.async_connect(endpoints, kUseTuple);
  if (connect_ec) {
    result = IoFailure(connect_ec, "connect", target, deadline);
    co_return nullptr;
  }
  ++connections_opened;
  error_code ignored;
  lowest.socket().set_option(tcp::no_delay(true), ignored);
  if (!target.tls) co_return connection;

  error_code not_address;
  asio::ip::make_address(target.host, not_address);
  // SNI carries names only, never addresses.
  if (not_address && !SSL_set_tlsext_host_name(connection->tls->native_handle(), target.host.c_str())) {
    result = Failure(HttpCallError::kTransport, "TLS server name " + target.key);
    co_return nullptr;
  }
  connection->tls->set_verify_mode(asio::ssl::verify_peer);
  connection->tls->set_verify_callback(asio::ssl::host_name_verification(target.host));
  lowest.expires_at(deadline);
  auto [handshake_ec] = co_await connection->tls->async_handshake(asio::ssl::stream_base::client, kUseTuple);
  if (handshake_ec) {
    result = IoFailure(handshake_ec, "TLS handshake with", target, deadline);
    co_return nullptr;
  }
  co_return connection;
}

template <class Stream>
asio::awaitable<Exchanged> HttpClient::Impl::Exchange(Stream& stream, Connection& connection,
                                                      const http::request<http::string_body>& request,
                                                      const Target& target, Clock::time_point deadline,
                                                      HttpCallResult& result) {
  // A timer already expired does not stop an operation that completes at
  // once, so a call out of time is stopped here, before any byte is sent.
  if (Clock::now() >= deadline) {
    result = Failure(HttpCallError::kTimeout, "no time left to write to " + target.key);
    co_return Exchanged::kNotSent;
  }
  beast::tcp_stream& lowest = connection.Lowest();
  lowest.expires_at(deadline);
  auto [write_ec, written] = co_await http::async_write(stream, request, kUseTuple);
  if (write_ec) {
    result = IoFailure(write_ec, "write to", target, deadline);
    co_return written == 0 && ClosedByPeer(write_ec) ? Exchanged::kNotSent : Exchanged::kFailed;
  }
  ++requests_written;

  http::response_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(options.max_header_bytes));
  parser.body_limit(options.max_body_bytes);
  if (request.method() == http::verb::head) parser.skip(true);
  lowest.expires_at(deadline);
  auto [read_ec, read] = co_await http::async_read(stream, connection.buffer, parser, kUseTuple);
  if (read_ec) {
    result = IoFailure(read_ec, "read from", target, deadline);
    co_return Exchanged::kFailed;
  }
  lowest.expires_never();
  auto& response = parser.get();
  result.status = response.result_int();
  result.reason = std::string(response.reason());
  for (const auto& field : response) {
    result.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  result.body = std::move(response.body());
  const bool reusable = response.keep_alive() && connection.buffer.size() == 0;
  co_return reusable ? Exchanged::kReusable : Exchanged::kClose;
}

asio::awaitable<HttpCallResult> HttpClient::Impl::Send(HttpCall& call, Clock::time_point deadline) {
  const std::optional<Target> target = ParseTarget(call.url);
  if (!target) co_return Failure(HttpCallError::kBadUrl, "not an http(s) address with a host");

  http::request<http::string_body> request;
  request.version(11);
  if (http::verb verb = http::string_to_verb(call.method); verb != http::verb::unknown) {
    request.method(verb);
  } else {
    request.method_string(call.method);
  }
  request.target(target->target);
  request.set(http::field::host, target->host_header);
  for (const auto& [name, value] : call.headers) request.insert(name, value);
  request.body() = std::move(call.body);
  request.prepare_payload();
  request.keep_alive(true);

  for (int attempt = 0;; ++attempt) {
    auto [connection, acquired] = co_await Acquire(target->key, deadline);
    if (!acquired) co_return Failure(HttpCallError::kTimeout, "no free connection to " + target->key);
    const bool reused = connection != nullptr;
    HttpCallResult result;
    if (!reused) {
      connection = co_await Open(*target, deadline, result);
      if (!connection) {
        Drop(target->key, nullptr);
        co_return result;
      }
    }
    Exchanged exchanged = Exchanged::kFailed;
    if (connection->tls) {
      exchanged = co_await Exchange(*connection->tls, *connection, request, *target, deadline, result);
    } else {
      exchanged = co_await Exchange(*connection->tcp, *connection, request, *target, deadline, result);
    }
    if (exchanged == Exchanged::kReusable) {
      Keep(target->key, std::move(connection));
      co_return result;
    }
    if (exchanged == Exchanged::kNotSent && result.error == HttpCallError::kTimeout) {
      Keep(target->key, std::move(connection));  // untouched
      co_return result;
    }
    Drop(target->key, std::move(connection));
    if (exchanged == Exchanged::kNotSent && reused && attempt == 0) {
      ++resent;
      continue;
    }
    co_return result;
  }
}

HttpClient::HttpClient(asio::any_io_executor executor, HttpClientOptions options)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(options))) {}

HttpClient::~HttpClient() = default;

asio::awaitable<HttpCallResult> HttpClient::Send(HttpCall call, Clock::time_point deadline) {
  // The calls in flight keep the pool alive.
  std::shared_ptr<Impl> impl = impl_;
  HttpCallResult result = co_await impl->Send(call, deadline);
  co_return result;
}

HttpClientStats HttpClient::Stats() const {
  return {impl_->connections_opened.load(), impl_->requests_written.load(), impl_->resent.load()};
}

}  // namespace net
