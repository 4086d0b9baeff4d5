#include "live_fixture.h"

#include <unistd.h>

#include <atomic>

namespace catalogue_test {

std::optional<net::RedisOptions> ServerFromEnvironment() {
  const char* port = std::getenv("redis_port");
  if (port == nullptr || *port == '\0') return std::nullopt;
  const char* host = std::getenv("redis_host");
  net::RedisOptions options;
  options.host = host != nullptr && *host != '\0' ? host : "127.0.0.1";
  options.port = port;
  if (const char* password = std::getenv("redis_password")) options.password = password;
  return options;
}

std::string UniqueId(const std::string& name) {
  static std::atomic<int> counter{0};
  return "cattest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + name;
}

void LiveCatalogue::SetUp() {
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
  options_ = ServerFromEnvironment();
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
