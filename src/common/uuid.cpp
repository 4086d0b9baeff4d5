/*
 * Converts UUIDs between 16 raw bytes and text, and makes random ones. Parsing picks the accepted
 * form by length alone, cuts a urn prefix or braces away to leave the 36-character hyphenated
 * form, then checks the hyphens and reads the hex pairs; the 32-digit form is read directly and
 * returns early. Failures go through Fail, which pairs a message with a nil UUID, so bytes already
 * read before the bad digit are not handed out.
 */
#include "common/uuid.h"

#include <algorithm>
#include <cstdio>

namespace common {
namespace {

constexpr std::size_t kHyphenated = 36;
constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr char kFormatError[] = "invalid UUID format";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes to out only when both digits are valid: 'a' and 'F' give 10 * 16 + 15 = 175.
bool HexByte(char hi, char lo, std::uint8_t* out) {
  const int h = HexValue(hi);
  const int l = HexValue(lo);
  if (h < 0 || l < 0) return false;
  *out = static_cast<std::uint8_t>(h * 16 + l);
  return true;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The prefix in double quotes, with quotes, backslashes and bytes outside
// printable ASCII escaped, so the error text stays on one line.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // As unsigned char, byte 0xe9 prints as \xe9; a negative char would widen to ffffffe9 and be
    // cut short by the buffer.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

UuidParseResult Fail(std::string error) { return {Uuid{}, std::move(error)}; }

}  // namespace

bool Uuid::IsNil() const {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::string Uuid::ToString() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(kHyphenated);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give digit groups of 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

UuidParseResult ParseUuid(std::string_view text) {
  Uuid uuid;
  switch (text.size()) {
    case kHyphenated:
      break;
    case kHyphenated + kUrnPrefix.size():
      if (!EqualsIgnoreCase(text.substr(0, kUrnPrefix.size()), kUrnPrefix)) {
        return Fail("invalid urn prefix: " + Quote(text.substr(0, kUrnPrefix.size())));
      }
      text.remove_prefix(kUrnPrefix.size());
      break;
    case kHyphenated + 2:
      if (text.front() != '{' || text.back() != '}') return Fail(kFormatError);
      text = text.substr(1, kHyphenated);
      break;
    case 32:
      for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
        if (!HexByte(text[2 * i], text[2 * i + 1], &uuid.bytes[i])) return Fail(kFormatError);
      }
      return {uuid, {}};
    default:
      return Fail("invalid UUID length: " + std::to_string(text.size()));
  }
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return Fail(kFormatError);
  // Position of each byte's first digit. The step is 3 instead of 2 across a hyphen: byte 3 starts
  // at 6, byte 4 at 9, past the hyphen at 8.
  static constexpr std::size_t kOffsets[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
    if (!HexByte(text[kOffsets[i]], text[kOffsets[i] + 1], &uuid.bytes[i])) return Fail(kFormatError);
  }
  return {uuid, {}};
}

Uuid NewRandomUuid(RandomSource& source) {
  Uuid uuid;
  source.Fill(uuid.bytes);
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0f) | 0x40);  // version 4
  // Forces the top two bits to 10 and keeps the six random ones below, so 0xff becomes 0xbf.
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return uuid;
}

}  // namespace common
