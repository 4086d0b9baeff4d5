#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/random.h"

// Small text helpers shared by the delivery flows and markup builders.
namespace addelivery::helper {

// Element suffixes and tokens come from the common cryptographic source.
using common::RandNumber;
using common::RandToken;

// `value` in decimal.
std::string IntToString(std::int64_t value);

// The integers in decimal joined by `delimiter`; empty text for no values.
std::string ArrayOfInttoString(std::span<const std::int64_t> values, std::string_view delimiter);
std::string ArrayOfInttoString(std::span<const int> values, std::string_view delimiter);

// Turns JSON that was stored inside a JSON string back into raw JSON, in
// this order: every backslash is removed, "u0026" becomes "&", and the
// quotes around embedded objects and arrays go ("\"{" -> "{", "}\"" -> "}",
// "\"[" -> "[", "]\"" -> "]").
std::string ConvertStrJsonToRawJson(std::string_view text);

}  // namespace addelivery::helper
