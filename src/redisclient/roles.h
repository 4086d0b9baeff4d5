#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/settings_fwd.h"
#include "net/redis_connection.h"
#include "redisclient/redisclient.h"

// Which Redis server each kind of command goes to. One server serves every
// role unless the scale-out settings split them:
//
//   role        commands                                      server
//   ----------  --------------------------------------------  ---------------------------------
//   catalogue   HGETALL, GET, HGET of catalogue keys, CLIENT   redis_catalogue_addr, else
//               CACHING; the cache's invalidation connection:  redis_host:redis_port. Read only,
//               CLIENT ID, SUBSCRIBE, CLIENT TRACKING; the     so a replica will do; the cache
//               start-up PINGs of fetching and analytics       tracks the server it reads
//   capping     GET of "TOVIRAFCA_"/"TOVIRAFCU_" keys, EVAL    one of redis_capping_addrs chosen
//               of the check-and-count script, SET, SET NX;    by ad source id (CappingShardOf),
//               the capping start-up PINGs                     else redis_host:redis_port
//   other       nothing today. Whatever else the server comes  redis_host:redis_port: the writable
//   writes      to write goes to the primary every node        primary that every node shares
//               shares, never to the catalogue server (which
//               may be a replica) or a capping shard
//   readiness   PING of the catalogue server (/readyz)
//
// Capping state is never read from a replica: the check-and-count must see
// the latest count. A server named by two roles is served by one client.
// Readiness asks only the catalogue server: without it nothing can be
// served, while a capping server that is down only stops its own sources
// (fail closed, reported per source) and is down for every node alike, so
// taking the nodes out of the load balancer would stop every other source
// too.
namespace redisclient {

// The client options of each role.
struct RedisRoles {
  net::RedisOptions catalogue;
  std::vector<net::RedisOptions> capping;  // at least one; index = shard
};
RedisRoles RolesFrom(const configuration::Settings& settings);

// "host:port" ("[v6]:port") of `options`.
std::string AddressOf(const net::RedisOptions& options);

// The servers holding capping state, each ad source's two keys on one of
// them so that the check-and-count script can update both atomically. A
// cheap view, passed by value; the clients outlive it.
class CappingShards {
 public:
  // One server holds every source.
  CappingShards(RedisClient& single) : single_(&single) {}  // NOLINT(google-explicit-constructor)
  explicit CappingShards(std::span<RedisClient* const> shards) : shards_(shards) {}

  // The client of the server holding `adsource_id`'s keys.
  RedisClient& For(std::string_view adsource_id) const;

 private:
  RedisClient* single_ = nullptr;
  std::span<RedisClient* const> shards_;
};

// Start-up step, after Init: opens the capping servers' clients (a server
// equal to the catalogue's shares the catalogue client).
void InitCapping(boost::asio::any_io_executor executor, const RedisRoles& roles, std::size_t pool_size);

// The process-wide capping servers: the catalogue client alone until
// InitCapping says otherwise.
CappingShards CappingAccess();

// Start-up step of capping: pings every capping server; a failure writes
// "Unable to connect to redis " and the error to the application log.
boost::asio::awaitable<void> InitializeCapping();

}  // namespace redisclient
