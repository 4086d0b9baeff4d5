#pragma once

#include <string>
#include <vector>

// The plain result types of the Redis client, free of Asio so that code
// which only reads replies stays cheap to compile.
namespace net {

// One reply of the Redis protocol, owned.
struct RedisReply {
  enum class Type { kNil, kString, kStatus, kInteger, kArray, kError };
  Type type = Type::kNil;
  std::string str;       // kString, kStatus, kError
  long long integer = 0;  // kInteger
  std::vector<RedisReply> elements;  // kArray
};

// The outcome of one command: `error` is empty on success. A reply-level
// error ("-ERR ...", "-WRONGTYPE ...") and a nil answer at the top level
// (a missing key or field) are errors too; the nil one reads kRedisNil.
struct RedisResult {
  std::string error;
  RedisReply reply;

  bool ok() const { return error.empty(); }
  // The server could not be asked: not reachable, connection lost, no reply
  // in time. A missing key or an error the server answered is not that.
  bool Unavailable() const;
};

// The error text of a missing key or field.
inline constexpr const char* kRedisNil = "redis: nil";

// The client's own errors read "redis: ..."; the server's answers never do.
inline bool RedisResult::Unavailable() const {
  return !error.empty() && error != kRedisNil && error.rfind("redis: ", 0) == 0;
}

// One command and its arguments, sent as a Redis array of bulk strings, so
// an argument can hold any bytes without changing what the command does.
using RedisCommand = std::vector<std::string>;

}  // namespace net
