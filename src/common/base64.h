#pragma once

#include <optional>
#include <string>
#include <string_view>

// Standard base64 (RFC 4648 section 4: "+" and "/", "=" padding).
namespace common {

// Encodes `bytes`, padding the last group with "=".
std::string Base64Encode(std::string_view bytes);

// Decodes padded standard base64. Nothing when the text is not valid base64
// (a character outside the alphabet, a group cut short, misplaced padding or
// anything after it). Line breaks are not skipped.
std::optional<std::string> Base64Decode(std::string_view text);

// Decodes as much of `text` as is valid: the bytes of every complete
// four-character group before the first invalid character. A padded group
// counts as complete even when text follows it. Valid input decodes in full.
std::string Base64DecodeLenient(std::string_view text);

}  // namespace common
