#include "net/clickhouse_client.h"

#include <sys/socket.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cerrno>
#include <charconv>

namespace net::clickhouse {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A server packet larger than this (we only expect small header blocks and
// status packets) means something is wrong with the stream.
constexpr std::size_t kMaxPacketBytes = 16 * 1024 * 1024;

ClientHello OurHello(const Options& options) {
  ClientHello hello;
  hello.client_name = "tovira-adserver";
  hello.version_major = 1;
  hello.version_minor = 0;
  hello.revision = kClientRevision;
  hello.database = options.database;
  hello.user = options.user;
  hello.password = options.password;
  return hello;
}

std::string Describe(const char* what, const boost::system::error_code& ec, std::chrono::milliseconds limit) {
  if (ec == beast::error::timeout) {
    return std::string("") + what + ": no answer within " + std::to_string(limit.count()) + " ms";
  }
  return std::string("") + what + ": " + ec.message();
}

}  // namespace

struct Client::Impl {
  explicit Impl(asio::any_io_executor ex) : executor(std::move(ex)) {}

  asio::any_io_executor executor;
  std::unique_ptr<beast::tcp_stream> stream;
  Options options;
  ClientHello hello;
  ServerHello server;
  std::uint64_t revision = 0;
  std::string input;  // bytes received and not yet parsed

  void Close() {
    if (stream) {
      boost::system::error_code ignored;
      stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
      stream->socket().close(ignored);
      stream.reset();
    }
    input.clear();
  }

  asio::awaitable<Status> Send(std::string bytes) {
    if (!stream) co_return Status::Fail("not connected");
    stream->expires_after(options.io_timeout);
    auto [ec, n] = co_await asio::async_write(*stream, asio::buffer(bytes), kTuple);
    if (ec) {
      Close();
      co_return Status::Fail(Describe("write", ec, options.io_timeout));
    }
    co_return Status::Ok();
  }

  // Reads the next whole packet from the server.
  asio::awaitable<Status> Receive(ServerPacket& packet) {
    std::array<char, 8192> chunk;
    for (;;) {
      ParseResult parsed = ParseServerPacket(input, revision);
      if (parsed.state == ParseState::kComplete) {
        input.erase(0, parsed.consumed);
        packet = std::move(parsed.packet);
        co_return Status::Ok();
      }
      if (parsed.state == ParseState::kMalformed || input.size() > kMaxPacketBytes) {
        Close();
        co_return Status::Fail("unreadable answer: " +
                               (parsed.error.empty() ? std::string("packet too large") : parsed.error));
      }
      if (!stream) co_return Status::Fail("not connected");
      stream->expires_after(options.io_timeout);
      auto [ec, n] = co_await stream->async_read_some(asio::buffer(chunk), kTuple);
      if (ec) {
        Close();
        co_return Status::Fail(Describe("read", ec, options.io_timeout));
      }
      input.append(chunk.data(), n);
    }
  }

  // Reads packets until one of type `wanted`, stepping over progress and
  // other informational packets. A server exception closes the connection:
  // we do not try to resynchronise a stream the server gave up on.
  asio::awaitable<Status> Expect(ServerPacketType wanted, const char* step) {
    for (;;) {
      ServerPacket packet;
      Status status = co_await Receive(packet);
      if (!status.ok()) co_return status;
      if (packet.type == wanted) co_return Status::Ok();
      switch (packet.type) {
        case ServerPacketType::kException:
          Close();
          co_return Status::Fail(packet.exception);
        case ServerPacketType::kProgress:
        case ServerPacketType::kProfileInfo:
        case ServerPacketType::kLog:
        case ServerPacketType::kTableColumns:
          continue;
        default:
          Close();
          co_return Status::Fail(std::string("unexpected packet ") +
                                 std::to_string(static_cast<std::uint64_t>(packet.type)) + " " + step);
      }
    }
  }
};

Client::Client(asio::any_io_executor executor) : impl_(std::make_unique<Impl>(std::move(executor))) {}

Client::~Client() { impl_->Close(); }

bool Client::IsOpen() const { return impl_->stream != nullptr; }

const ServerHello& Client::Server() const { return impl_->server; }

void Client::Close() { impl_->Close(); }

bool Client::PeerClosed() const {
  if (!impl_->stream) return true;
  char byte;
  const ssize_t n = ::recv(impl_->stream->socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  return true;  // 0: orderly close; >0: bytes nobody asked for
}

asio::awaitable<Status> Client::Connect(Options options) {
  Impl& s = *impl_;
  s.Close();
  s.options = std::move(options);
  s.hello = OurHello(s.options);
  const std::string where = s.options.host + ":" + s.options.port;

  unsigned short port = 0;
  const auto& p = s.options.port;
  auto [end, perr] = std::from_chars(p.data(), p.data() + p.size(), port);
  if (perr != std::errc() || end != p.data() + p.size() || port == 0) {
    co_return Status::Fail("invalid port \"" + p + "\"");
  }

  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(s.options.host, ec);
  if (!ec) {
    endpoints.emplace_back(address, port);
  } else {
    tcp::resolver resolver(s.executor);
    auto [rec, results] = co_await resolver.async_resolve(s.options.host, s.options.port, kTuple);
    if (rec) co_return Status::Fail("resolve " + where + ": " + rec.message());
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }

  s.stream = std::make_unique<beast::tcp_stream>(s.executor);
  s.stream->expires_after(s.options.connect_timeout);
  auto [cec, connected] = co_await s.stream->async_connect(endpoints, kTuple);
  if (cec) {
    s.Close();
    co_return Status::Fail(Describe(("connect " + where).c_str(), cec, s.options.connect_timeout));
  }
  s.stream->socket().set_option(tcp::no_delay(true), ec);

  s.revision = kClientRevision;
  Status status = co_await s.Send(EncodeHello(s.hello));
  if (!status.ok()) co_return status;
  ServerPacket packet;
  status = co_await s.Receive(packet);
  if (!status.ok()) co_return status;
  if (packet.type == ServerPacketType::kException) {
    s.Close();
    co_return Status::Fail("handshake: " + packet.exception);
  }
  if (packet.type != ServerPacketType::kHello) {
    s.Close();
    co_return Status::Fail("handshake: unexpected answer from " + where);
  }
  s.server = std::move(packet.hello);
  s.revision = std::min(kClientRevision, s.server.revision);
  co_return Status::Ok();
}

asio::awaitable<Status> Client::Ping() {
  Impl& s = *impl_;
  Status status = co_await s.Send(EncodePing());
  if (!status.ok()) co_return status;
  co_return co_await s.Expect(ServerPacketType::kPong, "waiting for pong");
}

asio::awaitable<Status> Client::Insert(std::string_view table, const std::vector<ColumnSpec>& columns,
                                       const std::vector<Row>& rows) {
  Impl& s = *impl_;
  if (!s.stream) co_return Status::Fail("not connected");
  std::string data;
  Status status = EncodeDataBlock(columns, rows, s.revision, data);
  if (!status.ok()) co_return status;
  data += EncodeEmptyBlock(s.revision);

  // The query, then the empty block that ends the (absent) external tables.
  std::string query = EncodeQuery(InsertQuery(table, columns), s.revision, s.hello);
  query += EncodeEmptyBlock(s.revision);
  status = co_await s.Send(std::move(query));
  if (!status.ok()) co_return status;
  // The server answers with the table's header block before it takes data.
  status = co_await s.Expect(ServerPacketType::kData, "instead of the insert header");
  if (!status.ok()) co_return status;
  status = co_await s.Send(std::move(data));
  if (!status.ok()) co_return status;
  co_return co_await s.Expect(ServerPacketType::kEndOfStream, "at the end of the insert");
}

}  // namespace net::clickhouse
