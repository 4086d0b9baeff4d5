#pragma once

// What several test suites need from their surroundings: the shared test
// Redis and ClickHouse named by the environment, and the output of a shell
// command.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "configuration/settings.h"
#include "net/redis_connection.h"

namespace test_support {

// The shared test server from redis_host (default 127.0.0.1), redis_port and
// redis_password, or nothing when no port is named.
inline std::optional<net::RedisOptions> RedisFromEnvironment() {
  const char* port = std::getenv("redis_port");
  if (port == nullptr || *port == '\0') return std::nullopt;
  net::RedisOptions options;
  if (const char* host = std::getenv("redis_host"); host != nullptr && *host != '\0') options.host = host;
  options.port = port;
  if (const char* password = std::getenv("redis_password")) options.password = password;
  return options;
}

// The settings record of the test environment (which names the shared test
// services), as the server would read it at start-up.
inline configuration::Settings SettingsFromEnvironment() { return configuration::LoadSettings().settings; }

// The standard output of `command` run by the shell (empty if it cannot run).
inline std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

inline std::string PercentEncode(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The test database (clickDb_name). The tests never use "default": a schema
// or a server that only works there must fail them.
inline std::string TestDatabase() {
  const char* name = std::getenv("clickDb_name");
  return name != nullptr && *name != '\0' ? name : "tovira_test";
}

// Runs `sql` in the test database over ClickHouse's HTTP interface on
// `http_port` and returns the answer.
inline std::string ClickhouseQuery(const std::string& http_port, const std::string& sql) {
  return Shell("curl -sS 'http://127.0.0.1:" + http_port + "/?database=" + PercentEncode(TestDatabase()) +
               "&query=" + PercentEncode(sql) + "'");
}

}  // namespace test_support
