#include "redisclient/redisclient.h"

#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <functional>
#include <optional>

#include "common/console.h"
#include "configuration/settings.h"
#include "logger/logger.h"
#include "metrics/metrics.h"

namespace redisclient {
namespace asio = boost::asio;

namespace {

// Written only by Init, during start-up.
struct StartupContext {
  std::optional<asio::any_io_executor> executor;
  net::RedisOptions options;
  std::size_t pool_size = 1;
  CacheOptions cache;
};

StartupContext& Startup() {
  static StartupContext context;
  return context;
}

}  // namespace

RedisClient& Access() {
  // Never destroyed: the client lives as long as the process, and tearing it
  // down at exit would race the I/O threads that still use it.
  static RedisClient* client = new RedisClient();
  return *client;
}

void Init(asio::any_io_executor executor, net::RedisOptions options, std::size_t pool_size,
          CacheOptions cache) {
  Startup().executor = std::move(executor);
  Startup().options = std::move(options);
  Startup().pool_size = pool_size == 0 ? 1 : pool_size;
  Startup().cache = cache;
  // A server lost or back is one line on standard output and in the
  // application log, at most once a second per text.
  static auto* const changes = new common::RateLimitedOut([](std::string_view line) {
    logger::Log.Write("WARN", line);
    common::Warn(line);
  });
  net::SetRedisStateReport([](const std::string& line) { changes->Out(line); });
}

CacheOptions CacheOptionsFrom(const configuration::Settings& settings) {
  return CacheOptions{settings.catalogue_cache, static_cast<std::size_t>(settings.catalogue_cache_bytes)};
}

namespace {

// The scrape reads the cache's own counts.
void ExportCacheMetrics(std::shared_ptr<CatalogueCache> cache) {
  metrics::Process().ReadCacheWith([cache = std::move(cache)] {
    const RecordCache::Stats stats = cache->Records().Statistics();
    return metrics::CacheReading{.hits = stats.hits,
                                 .misses = stats.misses,
                                 .invalidations = stats.invalidations,
                                 .flushes = stats.flushes,
                                 .records = stats.records,
                                 .bytes = stats.bytes};
  });
}

}  // namespace

RedisClient RedisClient::Open(asio::any_io_executor executor, const net::RedisOptions& options,
                              std::size_t pool_size, CacheOptions cache) {
  if (pool_size == 0) pool_size = 1;
  RedisClient client;
  std::function<net::RedisHooks(std::size_t)> hooks;
  if (cache.enabled) {
    client.cache_ = CatalogueCache::Create(cache.bytes, pool_size);
    hooks = [cache = client.cache_](std::size_t index) { return cache->ReaderHooks(index); };
  }
  client.client_ = std::make_shared<net::RedisPool>(executor, options, pool_size, hooks);
  if (client.cache_) client.cache_->Start(executor, options, client.client_);
  return client;
}

net::RedisOptions OptionsFrom(const configuration::Settings& settings) {
  net::RedisOptions options;
  options.host = settings.redis_host;
  options.port = settings.redis_port;
  options.password = settings.redis_password;
  options.connect_timeout = std::chrono::milliseconds(settings.redis_connect_timeout_ms);
  options.command_timeout = std::chrono::milliseconds(settings.redis_timeout_ms);
  return options;
}

std::string ReadHash(const net::RedisResult& result, TextMap& dest) {
  if (!result.ok()) return result.error;
  const auto& items = result.reply.elements;
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) dest[items[i].str] = ValidUtf8(items[i + 1].str);
  return std::string();
}

TextResult ReadText(const net::RedisResult& result) {
  if (!result.ok()) return {std::string(), result.error};
  return {result.reply.str, std::string()};
}

asio::awaitable<RedisClient*> RedisClient::Initialize() {
  if (!client_) {
    asio::any_io_executor executor =
        Startup().executor ? *Startup().executor : co_await asio::this_coro::executor;
    RedisClient opened = Open(executor, Startup().options, Startup().pool_size, Startup().cache);
    client_ = std::move(opened.client_);
    cache_ = std::move(opened.cache_);
    if (cache_) ExportCacheMetrics(cache_);
  }
  net::RedisCommand command{"PING"};
  net::RedisResult pong = co_await Command(std::move(command));
  if (!pong.ok()) logger::Log.Write("ERROR", "Unable to connect to redis " + pong.error);
  co_return this;
}

asio::awaitable<std::string> RedisClient::SetKey(std::string key, std::string value, long expire) {
  net::RedisCommand command{"SET", std::move(key), std::move(value)};
  if (expire == 1) {
    command.emplace_back("EX");
    command.emplace_back("300");
  }
  net::RedisResult result = co_await Command(std::move(command));
  co_return std::move(result.error);
}

asio::awaitable<TextResult> RedisClient::CappingGetKey(std::string key) {
  net::RedisCommand command{"GET", std::move(key)};
  net::RedisResult result = co_await Command(std::move(command));
  co_return ReadText(result);
}

asio::awaitable<std::string> RedisClient::HGetKey(std::string key, TextMap& dest) {
  HashResult read = co_await CatalogueHash(std::move(key));
  for (const auto& [field, value] : *read.fields) dest[field] = value;
  co_return std::move(read.error);
}

asio::awaitable<HashResult> RedisClient::CatalogueHash(std::string key) {
  const std::optional<RecordCache::Ticket> ticket = cache_ ? cache_->Begin() : std::nullopt;
  if (ticket) {
    if (auto held = cache_->Records().Find<TextMap>(key))
      co_return HashResult{std::move(held), std::string()};
  }
  std::vector<net::RedisCommand> commands;
  // Only a read right after CLIENT CACHING is tracked.
  if (ticket) commands.push_back(CatalogueCache::CachingYes());
  commands.push_back({"HGETALL", key});
  std::vector<net::RedisResult> results = co_await Pipeline(std::move(commands));
  auto fields = std::make_shared<TextMap>();
  std::string error = ReadHash(results.back(), *fields);
  if (ticket && results.front().ok() && error.empty()) {
    std::size_t bytes = 0;
    for (const auto& [field, value] : *fields) bytes += field.size() + value.size() + 64;
    cache_->Records().Store<TextMap>(*ticket, key, fields, bytes);
  }
  co_return HashResult{std::move(fields), std::move(error)};
}

asio::awaitable<std::string> RedisClient::GetKeyByField(std::string field, std::string hash, TextMap& dest) {
  net::RedisCommand command{"HGET", std::move(hash), std::move(field)};
  net::RedisResult result = co_await Command(std::move(command));
  const std::string value = result.ok() ? std::move(result.reply.str) : std::string();
  co_return common::DecodeJson(value, dest);
}

asio::awaitable<net::RedisResult> RedisClient::Command(net::RedisCommand command) {
  if (!client_) co_return net::RedisResult{"redis: client is not initialized", {}};
  co_return co_await client_->Execute(std::move(command));
}

asio::awaitable<std::vector<net::RedisResult>> RedisClient::Pipeline(
    std::vector<net::RedisCommand> commands) {
  if (!client_) {
    std::vector<net::RedisResult> results(commands.size());
    for (auto& result : results) result.error = "redis: client is not initialized";
    co_return results;
  }
  co_return co_await client_->Pipeline(std::move(commands));
}

}  // namespace redisclient
