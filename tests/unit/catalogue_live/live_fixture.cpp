/*
 * Sets up and tears down the Redis client that the catalogue tests share, and makes the ids that
 * keep their keys apart.
 */
#include "live_fixture.h"

#include <unistd.h>

#include <atomic>

#include "support/test_env.h"

namespace catalogue_test {

std::string UniqueId(const std::string& name) {
  // The process id separates parallel runs, the atomic counter separates calls within one.
  static std::atomic<int> counter{0};
  return "cattest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + name;
}

void LiveCatalogue::SetUp() {
  options_ = test_support::RedisFromEnvironment();
  if (!options_) GTEST_SKIP() << "redis_host/redis_port are not set";
  client_ = redisclient::RedisClient(std::make_shared<net::RedisPool>(io_.executor(), *options_, 2));
}

void LiveCatalogue::TearDown() {
  client_ = redisclient::RedisClient();  // closes the pool while the threads still run
  io_.Stop();
}

net::RedisResult LiveCatalogue::Raw(net::RedisCommand command) {
  return Run(client_.Command(std::move(command)));
}

}  // namespace catalogue_test
