#include "common/text.h"

#include <gtest/gtest.h>

#include "common/alphabet.h"

namespace {

TEST(ReplaceAll, OnePassLeftToRight) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
  } cases[] = {
      {"a  b    c", "  ", " ", "a b  c"},  // a pair collapses once per pass
      {"aaa", "a", "aa", "aaaaaa"},        // a replacement is not searched again
      {"<!--//<![CDATA[x//]]>-->", "<!--//<![CDATA[", "", "x//]]>-->"},
      {"no match", "zz", "y", "no match"},
      {"", "a", "b", ""},
      {"abc", "", "x", "abc"},  // an empty pattern changes nothing
      {"\"\"\"", "\"", "\\\"", "\\\"\\\"\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(common::ReplaceAll(c.text, c.from, c.to), c.expected) << c.text;
}

TEST(ReplaceAll, LongTextWithManyMatches) {
  const std::string text(200000, 'a');
  EXPECT_EQ(common::ReplaceAll(text, "a", "bc").size(), 400000u);
}

TEST(Alphabets, SuffixAndElementId) {
  struct Case {
    const char* text;
    bool suffix;
    bool element_id;
  } cases[] = {
      {"a1B2", true, true},  {"00042", true, true},      {"", false, false},     {"test-ad_9", false, true},
      {"Ab_9", true, true},  {"a_b", true, true},        {"12'3", false, false}, {"<s>", false, false},
      {"a b", false, false}, {"\xC3\xA9", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::IsSuffixText(c.text), c.suffix) << c.text;
    EXPECT_EQ(common::IsElementIdText(c.text), c.element_id) << c.text;
  }
}

TEST(CleanText, ControlBytesAndInvalidUtf8AreReplaced) {
  const std::string kBad = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"South Korea", "South Korea"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {std::string("a\0b", 3), "a" + kBad + "b"},
      {"line\r\nSet-Cookie: x", "line" + kBad + kBad + "Set-Cookie: x"},
      {"tab\tdel\x7f", "tab" + kBad + "del" + kBad},
      {"\xC0\xAF", kBad + kBad},
  };
  for (const auto& c : cases) EXPECT_EQ(common::CleanText(c.in), c.out) << c.in;
}

}  // namespace
