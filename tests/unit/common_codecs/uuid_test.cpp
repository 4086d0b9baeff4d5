#include "common/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace common {
namespace {

constexpr char kCanonical[] = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

TEST(Uuid, ParsesEveryAcceptedForm) {
  const char* forms[] = {
      "6ba7b810-9dad-11d1-80b4-00c04fd430c8",          "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
      "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",        "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "URN:UUID:6ba7b810-9dad-11d1-80B4-00c04fd430c8", "6ba7b8109dad11d180b400c04fd430c8",
  };
  for (const char* form : forms) {
    const UuidParseResult parsed = ParseUuid(form);
    EXPECT_TRUE(parsed.ok()) << form << ": " << parsed.error;
    EXPECT_EQ(parsed.uuid.ToString(), kCanonical) << form;
  }
  EXPECT_EQ(ParseUuid(kCanonical).uuid.bytes[0], 0x6b);
  EXPECT_EQ(ParseUuid(kCanonical).uuid.bytes[15], 0xc8);
}

TEST(Uuid, RejectsMalformedTextWithItsReason) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "invalid UUID length: 0"},
      {"abc", "invalid UUID length: 3"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8\n", "invalid UUID length: 37"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "invalid UUID format"},
      {"6ba7b8109-dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
      {"6ba7b810-9dad-11d1-80b4+00c04fd430c8", "invalid UUID format"},
      {"(6ba7b810-9dad-11d1-80b4-00c04fd430c8)", "invalid UUID format"},
      {"{6ba7b810-9dad-11d1-80b4-00c04fd430c8 ", "invalid UUID format"},
      {"urn:uuix:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "invalid urn prefix: \"urn:uuix:\""},
      {"urn:uuid\":6ba7b810-9dad-11d1-80b4-00c04fd430c", "invalid urn prefix: \"urn:uuid\\\"\""},
      {"6ba7b8109dad11d180b400c04fd430cz", "invalid UUID format"},
      {" ba7b8109dad11d180b400c04fd430c8", "invalid UUID format"},
  };
  for (const auto& c : cases) {
    const UuidParseResult parsed = ParseUuid(c.text);
    EXPECT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error, c.error) << c.text;
    EXPECT_TRUE(parsed.uuid.IsNil()) << c.text;
  }
}

TEST(Uuid, NilUuidFormatsAsZeros) {
  EXPECT_TRUE(Uuid{}.IsNil());
  EXPECT_EQ(Uuid{}.ToString(), "00000000-0000-0000-0000-000000000000");
  EXPECT_FALSE(ParseUuid(kCanonical).uuid.IsNil());
}

TEST(Uuid, RandomUuidsAreVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const Uuid uuid = NewRandomUuid();
    const std::string text = uuid.ToString();
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(ParseUuid(text).uuid, uuid);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, RandomUuidSetsVersionBitsOverAnySource) {
  SeededRandom a(7), b(7);
  const Uuid first = NewRandomUuid(a);
  EXPECT_EQ(first, NewRandomUuid(b));
  EXPECT_EQ(first.bytes[6] >> 4, 4);
  EXPECT_EQ(first.bytes[8] >> 6, 2);
}

}  // namespace
}  // namespace common
