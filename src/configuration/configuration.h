#pragma once

#include <string>
#include <string_view>

// Settings live in the process environment. Each one is named group + "_" +
// key ("redis" + "host" -> redis_host) and is read at the moment of use.
namespace configuration {

// Copies the KEY=VALUE assignments of an .env file into the environment,
// keeping every variable that is already set. Returns false (with the
// reason in `error`) when the file cannot be read.
bool LoadEnvFile(const std::string& path, std::string* error);

// The value of the variable named key's group + "_" + key; empty when unset.
// Argument order as elsewhere in the code base: key first, group second.
std::string GetConfig(std::string_view key, std::string_view group);

// The value of the variable `name` (for example "redis_host"); empty when
// unset.
std::string Get(std::string_view name);

// As Get, but `fallback` when the variable is unset or empty. For settings
// of our own that have a documented default.
std::string GetOr(std::string_view name, std::string_view fallback);

// A positive integer setting, or `fallback` when unset, empty or not a
// positive integer.
long GetPositiveInt(std::string_view name, long fallback);

}  // namespace configuration
