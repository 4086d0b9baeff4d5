/*
 * Checks which Redis server serves which role, and how capping sources are spread over servers.
 * Parse feeds a small key map through the real settings parser, RolesFrom turns the result into
 * connection options, and Addresses makes those comparable. The last test needs no server, as it
 * compares client addresses in memory.
 */
#include "redisclient/roles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "configuration/settings.h"
#include "redisclient/shard.h"

namespace {

using configuration::SettingsResult;

SettingsResult Parse(std::map<std::string, std::string> values) {
  values.emplace("redis_host", "10.0.0.1");
  values.emplace("redis_port", "6379");
  return configuration::ParseSettings([&values](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    // An absent key gives nullopt, which is distinct from a key that is present with an empty
    // text.
    if (found == values.end()) return std::nullopt;
    return found->second;
  });
}

std::vector<std::string> Addresses(const std::vector<net::RedisOptions>& list) {
  std::vector<std::string> out;
  for (const auto& options : list) out.push_back(redisclient::AddressOf(options));
  return out;
}

// Both keys are present but empty here, and that has to count as unset.
TEST(RedisRoles, UnsetKeysSendEveryRoleToThePrimary) {
  const SettingsResult parsed = Parse({{"redis_catalogue_addr", ""}, {"redis_capping_addrs", ""}});
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  const redisclient::RedisRoles roles = redisclient::RolesFrom(parsed.settings);
  EXPECT_EQ(redisclient::AddressOf(roles.catalogue), "10.0.0.1:6379");
  EXPECT_EQ(Addresses(roles.capping), std::vector<std::string>{"10.0.0.1:6379"});
}

// A catalogue replica never receives capping writes: without a capping list
// they go to the primary.
TEST(RedisRoles, CatalogueReplicaLeavesCappingOnThePrimary) {
  const SettingsResult parsed = Parse({{"redis_catalogue_addr", "replica.local:6380"},
                                       {"redis_password", "pw"},
                                       {"redis_timeout_ms", "250"}});
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  const redisclient::RedisRoles roles = redisclient::RolesFrom(parsed.settings);
  EXPECT_EQ(redisclient::AddressOf(roles.catalogue), "replica.local:6380");
  EXPECT_EQ(Addresses(roles.capping), std::vector<std::string>{"10.0.0.1:6379"});
  // Every role keeps the shared password and time-outs.
  EXPECT_EQ(roles.catalogue.password, "pw");
  EXPECT_EQ(roles.catalogue.command_timeout.count(), 250);
}

// Order matters because a shard number is a position in this list: swapping two servers would send
// sources to other counters. A blank after a comma is accepted, and IPv6 addresses keep their
// brackets.
TEST(RedisRoles, CappingListInItsOrder) {
  const SettingsResult parsed = Parse({{"redis_capping_addrs", "10.0.0.2:7001, 10.0.0.3:7002,[::1]:7003"}});
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  EXPECT_EQ(Addresses(redisclient::RolesFrom(parsed.settings).capping),
            (std::vector<std::string>{"10.0.0.2:7001", "10.0.0.3:7002", "[::1]:7003"}));
}

TEST(RedisRoles, BadAddressesNameTheirKey) {
  struct Case {
    const char* key;
    const char* value;
  };
  // In turn: no port, port zero, no host, IPv6 without brackets, a comma in a single address, a
  // trailing comma, an empty entry, a repeated server, a signed port, and a port above 65535.
  for (const Case& c : std::vector<Case>{{"redis_catalogue_addr", "replica.local"},
                                         {"redis_catalogue_addr", "replica.local:0"},
                                         {"redis_catalogue_addr", ":6379"},
                                         {"redis_catalogue_addr", "::1:6379"},
                                         {"redis_catalogue_addr", "a,b:1"},
                                         {"redis_capping_addrs", "10.0.0.2:7001,"},
                                         {"redis_capping_addrs", "10.0.0.2:7001,,10.0.0.3:7002"},
                                         {"redis_capping_addrs", "10.0.0.2:7001,10.0.0.2:7001"},
                                         {"redis_capping_addrs", "10.0.0.2:+7001"},
                                         {"redis_capping_addrs", "10.0.0.2:70000"}}) {
    const SettingsResult parsed = Parse({{c.key, c.value}});
    // rfind from position 0 tests for a prefix. A value that was wrongly accepted leaves the error
    // empty, which also fails this check.
    EXPECT_EQ(parsed.error.rfind(std::string("setting ") + c.key + ": ", 0), 0U)
        << c.value << ": " << parsed.error;
  }
}

TEST(CappingShards, EachSourceGoesToItsShard) {
  redisclient::RedisClient first;
  redisclient::RedisClient second;
  const std::vector<redisclient::RedisClient*> clients{&first, &second};
  // The span does not own the pointers, so the vector and both clients must outlive shards.
  const redisclient::CappingShards shards{std::span<redisclient::RedisClient* const>(clients)};
  for (const std::string id :
       {"00000000-0000-0000-0000-000000000000", "a0000001-0b1c-4d2e-8f3a-4b5c6d7e8f90"}) {
    EXPECT_EQ(&shards.For(id), clients[redisclient::CappingShardOf(id, 2)]) << id;
  }
  // Over two shards these ids hash to 1 and 0, so the pair proves that both clients are reached.
  EXPECT_NE(&shards.For("00000000-0000-0000-0000-000000000000"),
            &shards.For("a0000001-0b1c-4d2e-8f3a-4b5c6d7e8f90"));
  // Built from a single client, the object sends ids to that client without needing a list.
  const redisclient::CappingShards one(first);
  EXPECT_EQ(&one.For("a0000001-0b1c-4d2e-8f3a-4b5c6d7e8f90"), &first);
}

}  // namespace
