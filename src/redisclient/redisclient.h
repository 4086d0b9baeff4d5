#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/json_binding.h"
#include "configuration/settings_fwd.h"
#include "net/redis_pool.h"
#include "net/redis_reply.h"
#include "redisclient/catalogue_cache.h"
#include "redisclient/reply_text.h"

// The only place that talks to Redis. Every operation returns its error as
// text (empty: none) and never throws for a Redis or network failure.
namespace redisclient {

// The fixed hashes read by name.
inline constexpr const char* kBannerSizeHash = "Tovira_Banner_Size";
inline constexpr const char* kTargetOsHash = "Target_OS";

using TextMap = std::map<std::string, std::string>;

// A text read: the value (empty on error) and the error.
struct TextResult {
  std::string value;
  std::string error;
};

// Outcome rules of the operations below, for replies fetched together with
// RedisClient::Pipeline.
// As HGetKey: the hash's fields added to `dest` (values as valid UTF-8).
std::string ReadHash(const net::RedisResult& result, TextMap& dest);
// As CappingGetKey.
TextResult ReadText(const net::RedisResult& result);
// As GetKey: `dest` untouched on a command error, else the JSON error.
template <typename T>
std::string ReadJson(const net::RedisResult& result, T& dest) {
  if (!result.ok()) return result.error;
  return common::DecodeJson(result.reply.str, dest);
}

// Whether catalogue records are kept in memory, and within how many bytes.
struct CacheOptions {
  bool enabled = false;
  std::size_t bytes = 0;
};

// A catalogue hash read whole: its fields (none on error) and the error.
struct HashResult {
  std::shared_ptr<const TextMap> fields;
  std::string error;
};

// The access record: one Redis client (a pool of pipelined connections) and,
// when enabled, the catalogue records kept coherent with it.
class RedisClient {
 public:
  RedisClient() = default;
  explicit RedisClient(std::shared_ptr<net::RedisPool> client) : client_(std::move(client)) {}

  // A client whose `pool_size` connections start connecting at once, with
  // the catalogue cache when `cache` enables it.
  static RedisClient Open(boost::asio::any_io_executor executor, const net::RedisOptions& options,
                          std::size_t pool_size, CacheOptions cache);

  // Start-up step: opens the client from the settings (redis_host,
  // redis_port, redis_password, redis_pool_size, redis_connect_timeout_ms,
  // redis_timeout_ms) unless one is installed already, and pings it. A
  // failed ping writes "Unable to connect to redis " and the error to the
  // application log; start-up goes on either way.
  boost::asio::awaitable<RedisClient*> Initialize();

  // SET key value, with a 300-second expiry when `expire` is 1 and none
  // otherwise.
  boost::asio::awaitable<std::string> SetKey(std::string key, std::string value, long expire);
  template <std::integral I>
  boost::asio::awaitable<std::string> SetKey(std::string key, I value, long expire) {
    return SetKey(std::move(key), std::to_string(value), expire);
  }

  // GET key, read as JSON into `dest`. A command error ("redis: nil" for a
  // missing key) comes back unchanged with `dest` untouched.
  template <typename T>
  boost::asio::awaitable<std::string> GetKey(std::string key, T& dest) {
    net::RedisCommand command{"GET", std::move(key)};
    net::RedisResult result = co_await Command(std::move(command));
    co_return ReadJson(result, dest);
  }

  // GET key: the value text (empty on error) and the error.
  boost::asio::awaitable<TextResult> CappingGetKey(std::string key);

  // HGETALL key, every field added to `dest`. A missing hash adds nothing
  // and is no error. Read through CatalogueHash: only for catalogue hashes.
  boost::asio::awaitable<std::string> HGetKey(std::string key, TextMap& dest);

  // HGETALL of a catalogue hash (values as valid UTF-8): from the catalogue
  // cache when it holds the hash, else from Redis, and then kept. Never for
  // keys the server writes.
  boost::asio::awaitable<HashResult> CatalogueHash(std::string key);

  // HGET "Tovira_Banner_Size" field into a record with text members `Width`
  // and `Height` (split at the capital "X"). `dest` is untouched on error.
  template <typename BannerSize>
  boost::asio::awaitable<std::string> HFGetKey(std::string field, BannerSize& dest) {
    net::RedisCommand command{"HGET", kBannerSizeHash, std::move(field)};
    net::RedisResult result = co_await Command(std::move(command));
    if (!result.ok()) co_return result.error;
    auto [width, height] = SplitBannerSize(result.reply.str);
    dest.Width = std::move(width);
    dest.Height = std::move(height);
    co_return std::string();
  }

  // HGET "Target_OS" field into the text member `OS_val` (empty on error);
  // the command's error.
  template <typename OsValue>
  boost::asio::awaitable<std::string> OSHFGetKey(std::string field, OsValue& dest) {
    net::RedisCommand command{"HGET", kTargetOsHash, std::move(field)};
    net::RedisResult result = co_await Command(std::move(command));
    dest.OS_val = result.ok() ? std::move(result.reply.str) : std::string();
    co_return std::move(result.error);
  }

  // HGET hash field, read as JSON into `dest` whatever the command's outcome
  // (a missing field reads as empty text). Only the JSON error comes back.
  boost::asio::awaitable<std::string> GetKeyByField(std::string field, std::string hash, TextMap& dest);

  // One command of any kind.
  boost::asio::awaitable<net::RedisResult> Command(net::RedisCommand command);

  // Several commands in one round trip; one result per command, in order.
  // (Build the list before the co_await: GCC 12 rejects a braced list as an
  // argument inside a co_await expression.)
  boost::asio::awaitable<std::vector<net::RedisResult>> Pipeline(std::vector<net::RedisCommand> commands);

  bool HasClient() const { return client_ != nullptr; }

  // The catalogue cache; null when it is off.
  CatalogueCache* Cache() const { return cache_.get(); }

 private:
  std::shared_ptr<net::RedisPool> client_;
  std::shared_ptr<CatalogueCache> cache_;
};

// The process-wide access object. It exists from process start, empty; it is
// filled by Initialize during start-up and only read afterwards.
RedisClient& Access();

// Start-up step: the executor every Redis command runs on, where to connect
// and how many pipelined connections to keep. Call it before the first
// Initialize.
void Init(boost::asio::any_io_executor executor, net::RedisOptions options, std::size_t pool_size,
          CacheOptions cache = {});

// The client options of the redis_* settings.
net::RedisOptions OptionsFrom(const configuration::Settings& settings);
// The catalogue_cache* settings.
CacheOptions CacheOptionsFrom(const configuration::Settings& settings);

}  // namespace redisclient
