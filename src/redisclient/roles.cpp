/*
 * Splits Redis traffic by role: RolesFrom turns settings into connection options, InitCapping
 * opens clients from them, and CappingAccess hands out a view whose For picks the client of an ad
 * source. The position in `capping` is the shard number, so nodes agree only if they list the
 * servers in the same order. Nothing locks the lists, so InitCapping must finish before requests
 * use them.
 */
#include "redisclient/roles.h"

#include <memory>
#include <utility>

#include "configuration/settings.h"
#include "redisclient/shard.h"

namespace redisclient {
namespace asio = boost::asio;

namespace {

// Everything but host and port, such as the timeouts, carries over from `base`.
net::RedisOptions At(net::RedisOptions base, const configuration::RedisEndpoint& endpoint) {
  base.host = endpoint.host;
  base.port = endpoint.port;
  return base;
}

// Compares text without resolving names: two spellings of one host count as two servers.
bool SameServer(const net::RedisOptions& a, const net::RedisOptions& b) {
  return a.host == b.host && a.port == b.port;
}

// Written only by InitCapping, during start-up; never destroyed (the I/O
// threads may still use the clients at exit).
struct Servers {
  // Held by pointer so that a client's address stays put while the vector grows; `capping` keeps
  // raw pointers to them.
  std::vector<std::unique_ptr<RedisClient>> owned;
  std::vector<RedisClient*> capping;
};

Servers& State() {
  static Servers* servers = new Servers();
  return *servers;
}

}  // namespace

RedisRoles RolesFrom(const configuration::Settings& settings) {
  const net::RedisOptions primary = OptionsFrom(settings);
  RedisRoles roles;
  roles.catalogue = settings.redis_catalogue ? At(primary, *settings.redis_catalogue) : primary;
  for (const auto& endpoint : settings.redis_capping) roles.capping.push_back(At(primary, endpoint));
  if (roles.capping.empty()) roles.capping.push_back(primary);
  return roles;
}

std::string AddressOf(const net::RedisOptions& options) {
  // A colon in the host means IPv6, which needs brackets to keep the port separable.
  const bool v6 = options.host.find(':') != std::string::npos;
  return (v6 ? "[" + options.host + "]" : options.host) + ":" + options.port;
}

RedisClient& CappingShards::For(std::string_view adsource_id) const {
  // Without a single client, `shards_` must not be empty; CappingAccess ensures this by falling
  // back to Access().
  if (single_ != nullptr) return *single_;
  return *shards_[CappingShardOf(adsource_id, shards_.size())];
}

void InitCapping(asio::any_io_executor executor, const RedisRoles& roles, std::size_t pool_size) {
  Servers& state = State();
  for (const net::RedisOptions& shard : roles.capping) {
    if (SameServer(shard, roles.catalogue)) {
      // The shared client still takes a slot, or later shards would shift by one.
      state.capping.push_back(&Access());
      continue;
    }
    auto client =
        std::make_unique<RedisClient>(RedisClient::Open(executor, shard, pool_size, CacheOptions{}));
    state.capping.push_back(client.get());
    state.owned.push_back(std::move(client));
  }
}

CappingShards CappingAccess() {
  const Servers& state = State();
  if (state.capping.empty()) return CappingShards(Access());
  return CappingShards(std::span<RedisClient* const>(state.capping));
}

asio::awaitable<void> InitializeCapping() {
  const Servers& state = State();
  if (state.capping.empty()) {
    co_await Access().Initialize();
    co_return;
  }
  for (RedisClient* shard : state.capping) co_await shard->Initialize();
}

}  // namespace redisclient
