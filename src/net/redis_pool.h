#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "net/redis_connection.h"
#include "net/redis_reply.h"

namespace net {

// A small, fixed set of pipelined connections to one Redis server (usually
// one per I/O thread). Calls are spread over the connections in turn,
// skipping those whose server looked down at the last attempt. Safe for
// concurrent use from any thread; connecting starts at construction.
class RedisPool {
 public:
  // `hooks` (when given) names the hooks of the connection at each index.
  RedisPool(boost::asio::any_io_executor executor, RedisOptions options, std::size_t size,
            const std::function<RedisHooks(std::size_t)>& hooks = {});
  // Closes the connections: calls still waiting fail with kRedisClosed.
  ~RedisPool();

  RedisPool(const RedisPool&) = delete;
  RedisPool& operator=(const RedisPool&) = delete;

  // One command; its reply or error text.
  boost::asio::awaitable<RedisResult> Execute(RedisCommand command);

  // Several commands sent together on one connection (one round trip);
  // one result per command, in order.
  boost::asio::awaitable<std::vector<RedisResult>> Pipeline(std::vector<RedisCommand> commands);

  // Commands on the connection at `index` (below Size()), whatever its state.
  boost::asio::awaitable<std::vector<RedisResult>> ExecuteOn(std::size_t index,
                                                             std::vector<RedisCommand> commands);

  std::size_t Size() const { return connections_.size(); }

 private:
  RedisConnection& Pick();

  std::vector<std::shared_ptr<RedisConnection>> connections_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace net
