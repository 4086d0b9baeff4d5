#pragma once

// One ClickHouse native-protocol connection on Asio: handshake, ping and
// INSERT of one uncompressed block. Every wait is bounded by a time-out; any
// I/O failure, time-out or server exception during an exchange closes the
// connection, so that the next user opens a fresh one.
//
// A Client is not thread-safe: use it from one coroutine at a time, on a
// strand when the I/O context runs on several threads.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/clickhouse_wire.h"

namespace net::clickhouse {

struct Options {
  std::string host;
  std::string port;
  std::string database;
  std::string user;
  std::string password;  // never printed
  // Bounds TCP connect (the host is resolved first unless it is an IP
  // address; name resolution itself is not bounded).
  std::chrono::milliseconds connect_timeout{3000};
  // Bounds every single read and write of an exchange.
  std::chrono::milliseconds io_timeout{10000};
};

class Client {
 public:
  explicit Client(boost::asio::any_io_executor executor);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Opens the TCP connection and performs the handshake. On failure the
  // client stays closed.
  boost::asio::awaitable<Status> Connect(Options options);

  // Sends a ping and waits for the pong.
  boost::asio::awaitable<Status> Ping();

  // INSERT INTO "table" ("col",...) VALUES with `rows` as one block. A row
  // that does not match `columns` fails the call before anything is sent.
  boost::asio::awaitable<Status> Insert(std::string_view table, const std::vector<ColumnSpec>& columns,
                                        const std::vector<Row>& rows);

  bool IsOpen() const;

  // True when an idle open connection has been closed by the server (or has
  // unexpected bytes waiting). Does not block.
  bool PeerClosed() const;

  // The server's handshake answer; valid while open.
  const ServerHello& Server() const;

  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace net::clickhouse
