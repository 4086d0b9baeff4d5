#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

struct Vector {
  std::string bytes;
  std::string text;
};

TEST(Base64, EncodesAndDecodesStandardVectors) {
  const Vector vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
      {"\xfb\xef\xbe\xff\xff\xff", "++++////"},
      {std::string("\0\0", 2), "AAA="},
      {"https://cdn.example/v.mp4?a=1&b=2", "aHR0cHM6Ly9jZG4uZXhhbXBsZS92Lm1wND9hPTEmYj0y"},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(Base64Encode(v.bytes), v.text) << v.text;
    EXPECT_EQ(Base64Decode(v.text), v.bytes) << v.text;
    EXPECT_EQ(Base64DecodeLenient(v.text), v.bytes) << v.text;
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t len = 0; len <= 6; ++len) {
    const std::string bytes = all.substr(250 - len, len) + all;
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes);
  }
}

// Invalid texts: the strict decoder rejects them, the lenient one keeps the
// complete groups before the first invalid character.
TEST(Base64, InvalidTextDecodesCompleteGroupsBeforeTheError) {
  const Vector cases[] = {
      {"foo", "Zm9vYmF"},        // last group cut short
      {"foo", "Zm9vYg"},         // padding missing
      {"foo", "Zm9vYg="},        // padding incomplete
      {"foo", "Zm9v!mFy"},       // character outside the alphabet
      {"foo", "Zm9vY!Fy"},       // ... in the middle of a group
      {"foo", "Zm9v YmFy"},      // a space, as a "+" that lost its escape
      {"foo", "Zm9v-_8="},       // URL-safe alphabet is not standard
      {"foobar", "Zm9vYmFy\n"},  // line breaks are not skipped
      {"f", "Zg==Zm9v"},         // text after the padding
      {"fo", "Zm8=Zg=="},        // ... also when it is another padded group
      {"foo", "Zm9vY==="},       // one character and three pads
      {"foo", "Zm9vYg=x"},       // pad then data
      {"foo", "Zm9v=Zm9"},       // padding at the start of a group
      {"", "!"},
      {"", "===="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Decode(c.text), std::nullopt) << c.text;
    EXPECT_EQ(Base64DecodeLenient(c.text), c.bytes) << c.text;
  }
}

}  // namespace
}  // namespace common
