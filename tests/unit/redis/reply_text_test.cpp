/*
 * Checks two text helpers for Redis replies: one splits a banner size into width and height, the
 * other makes text valid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "redisclient/reply_text.h"

namespace {

TEST(SplitBannerSize, SplitsAtCapitalXOnly) {
  struct Case {
    std::string value, width, height;
  };
  // A text without 'X' is all width, so "300x250" stays whole. Anything after a second 'X' is
  // dropped: "1X2X3" gives 1 and 2.
  const Case cases[] = {
      {"728X90", "728", "90"},     {"300x250", "300x250", ""}, {"300", "300", ""},
      {"1X2X3", "1", "2"},         {"X250", "", "250"},        {"300X", "300", ""},
      {"", "", ""},                {"30 0X25 0", "30 0", "25 0"},
  };
  for (const auto& c : cases) {
    auto [width, height] = redisclient::SplitBannerSize(c.value);
    EXPECT_EQ(width, c.width) << c.value;
    EXPECT_EQ(height, c.height) << c.value;
  }
}

TEST(ValidUtf8, ReplacesEachInvalidByte) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string kBad = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  // Literals such as "a\xFF" "b" are split because a hex escape would otherwise take the following
  // 'b' as another digit.
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + kBad + "b"},
      {"\xC3", kBad},                                     // cut short
      {"\xC0\xAF", kBad + kBad},                          // overlong
      {"\xED\xA0\x80", kBad + kBad + kBad},               // surrogate
      {"\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},    // above U+10FFFF
      {"\xE2\x82" "x", kBad + kBad + "x"},                 // truncated in the middle
      {std::string("nul\0ok", 6), std::string("nul\0ok", 6)},
  };
  for (const auto& c : cases) EXPECT_EQ(redisclient::ValidUtf8(c.in), c.out) << c.in;
}

}  // namespace
