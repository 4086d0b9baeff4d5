#include "redisclient/reply_text.h"

namespace redisclient {

std::pair<std::string, std::string> SplitBannerSize(std::string_view value) {
  const std::size_t first = value.find('X');
  if (first == std::string_view::npos) return {std::string(value), std::string()};
  std::string_view rest = value.substr(first + 1);
  return {std::string(value.substr(0, first)), std::string(rest.substr(0, rest.find('X')))};
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
// Overlong forms, surrogates and code points above U+10FFFF are not
// well-formed.
std::size_t SequenceLength(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto continuation = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return continuation(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (s.size() < 2) return 0;
    const unsigned char b1 = byte(1);
    const unsigned char low = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = b0 == 0xED ? 0x9F : 0xBF;
    if (b1 < low || b1 > high) return 0;
    return continuation(2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (s.size() < 2) return 0;
    const unsigned char b1 = byte(1);
    const unsigned char low = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = b0 == 0xF4 ? 0x8F : 0xBF;
    if (b1 < low || b1 > high) return 0;
    return continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = SequenceLength(text.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace redisclient
