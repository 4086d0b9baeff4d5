#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/random.h"

// UUIDs: the ids of the catalogue and of the recorded events.
namespace common {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};  // in text order; all zero is the nil UUID

  bool IsNil() const;
  // Canonical lower-case 8-4-4-4-12 text.
  std::string ToString() const;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

struct UuidParseResult {
  Uuid uuid;          // the nil UUID when parsing failed
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

// Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (hex digits of either case),
// the same inside braces or after "urn:uuid:" (prefix of any case), or 32
// hex digits without hyphens. Errors read "invalid UUID length: N",
// "invalid urn prefix: \"...\"" or "invalid UUID format".
UuidParseResult ParseUuid(std::string_view text);

// A random (version 4, RFC 4122 variant) UUID.
Uuid NewRandomUuid(RandomSource& source = SystemRandom());

}  // namespace common
