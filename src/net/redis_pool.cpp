#include "net/redis_pool.h"

#include <utility>

namespace net {
namespace asio = boost::asio;

RedisPool::RedisPool(asio::any_io_executor executor, RedisOptions options, std::size_t size,
                     const std::function<RedisHooks(std::size_t)>& hooks) {
  if (size == 0) size = 1;
  connections_.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    connections_.push_back(RedisConnection::Create(executor, options, hooks ? hooks(i) : RedisHooks{}));
    connections_.back()->Start();
  }
}

RedisPool::~RedisPool() {
  for (auto& connection : connections_) connection->Close();
}

RedisConnection& RedisPool::Pick() {
  const std::size_t start = next_.fetch_add(1, std::memory_order_relaxed);
  const std::size_t n = connections_.size();
  for (std::size_t i = 0; i < n; ++i) {
    RedisConnection& candidate = *connections_[(start + i) % n];
    if (!candidate.LooksDown()) return candidate;
  }
  // All down: the chosen one fails the call at once with its connect error.
  return *connections_[start % n];
}

asio::awaitable<RedisResult> RedisPool::Execute(RedisCommand command) {
  std::vector<RedisCommand> commands;
  commands.push_back(std::move(command));
  std::vector<RedisResult> results = co_await Pick().Execute(std::move(commands));
  co_return std::move(results.front());
}

asio::awaitable<std::vector<RedisResult>> RedisPool::ExecuteOn(std::size_t index,
                                                               std::vector<RedisCommand> commands) {
  co_return co_await connections_.at(index)->Execute(std::move(commands));
}

asio::awaitable<std::vector<RedisResult>> RedisPool::Pipeline(std::vector<RedisCommand> commands) {
  co_return co_await Pick().Execute(std::move(commands));
}

}  // namespace net
