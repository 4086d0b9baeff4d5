#include "common/base64.h"

#include <array>
#include <cstdint>

namespace common {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr auto kDecode = MakeDecodeTable();

std::uint8_t Sextet(char c) { return kDecode[static_cast<unsigned char>(c)]; }

struct DecodeResult {
  std::string bytes;  // the complete groups before the first error
  bool valid = true;
};

// One walk serves both decoders: the strict one drops the bytes when the
// walk stopped early, the lenient one keeps them.
DecodeResult Decode(std::string_view text) {
  DecodeResult result;
  result.bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    if (text.size() - i < 4) {
      result.valid = false;  // a group cut short
      break;
    }
    const std::uint8_t a = Sextet(text[i]);
    const std::uint8_t b = Sextet(text[i + 1]);
    if (a == kInvalid || b == kInvalid) {
      result.valid = false;
      break;
    }
    const char c3 = text[i + 2];
    const char c4 = text[i + 3];
    const std::uint8_t c = Sextet(c3);
    const std::uint8_t d = Sextet(c4);
    if (c != kInvalid && d != kInvalid) {
      const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
      result.bytes += static_cast<char>(v >> 16);
      result.bytes += static_cast<char>((v >> 8) & 0xff);
      result.bytes += static_cast<char>(v & 0xff);
      continue;
    }
    // The only other well-formed group is a final one: "xx==" or "xxx=".
    const bool one_byte = c3 == kPad && c4 == kPad;
    const bool two_bytes = c != kInvalid && c4 == kPad;
    if (!one_byte && !two_bytes) {
      result.valid = false;
      break;
    }
    const std::uint32_t v = (a << 18) | (b << 12) | (two_bytes ? c << 6 : 0);
    result.bytes += static_cast<char>(v >> 16);
    if (two_bytes) result.bytes += static_cast<char>((v >> 8) & 0xff);
    if (i + 4 != text.size()) result.valid = false;  // text after the padding
    break;
  }
  return result;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t left = bytes.size() - i;
  if (left == 0) return out;
  const std::uint32_t v = (byte(i) << 16) | (left == 2 ? byte(i + 1) << 8 : 0);
  out += kAlphabet[v >> 18];
  out += kAlphabet[(v >> 12) & 63];
  out += left == 2 ? kAlphabet[(v >> 6) & 63] : kPad;
  out += kPad;
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  DecodeResult result = Decode(text);
  if (!result.valid) return std::nullopt;
  return std::move(result.bytes);
}

std::string Base64DecodeLenient(std::string_view text) { return Decode(text).bytes; }

}  // namespace common
