#include "live_fixture.h"

#include "support/test_env.h"

#include <unistd.h>

#include <atomic>

namespace catalogue_test {

std::string UniqueId(const std::string& name) {
  static std::atomic<int> counter{0};
  return "cattest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + name;
}

void LiveCatalogue::SetUp() {
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
  options_ = test_support::RedisFromEnvironment();
  if (!options_) GTEST_SKIP() << "redis_host/redis_port are not set";
  client_ = redisclient::RedisClient(std::make_shared<net::RedisPool>(ioc_.get_executor(), *options_, 2));
}

void LiveCatalogue::TearDown() {
  client_ = redisclient::RedisClient();  // closes the pool while the threads still run
  work_.reset();
  ioc_.stop();
  for (auto& thread : threads_) thread.join();
}

net::RedisResult LiveCatalogue::Raw(net::RedisCommand command) {
  return Run(client_.Command(std::move(command)));
}

}  // namespace catalogue_test
