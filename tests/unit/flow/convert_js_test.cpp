/*
 * Checks that ad markup becomes a JavaScript string literal which document.write can print. One
 * test compares whole outputs, the other scans a literal for text that would end the string or the
 * surrounding script early.
 */
#include "addelivery/fetching/convert_js.h"

#include <gtest/gtest.h>

namespace {

std::string Wrapped(const std::string& literal) {
  return "var ox_name ='" + literal + "';\ndocument.write(ox_name);\n";
}

TEST(ConvertJs, EscapesForTheLiteralAndJoinsLines) {
  const struct {
    const char* markup;
    const char* literal;
  } cases[] = {
      {"", ""},
      {"<script>x()</script>", "<'+'script>x()<'+'/script>"},
      {"it's", "it\\'s"},
      {"a\\'b", "a\\\\\\'b"},
      {"one\n\nthree", "onethree"},
      {"one\n  \nthree", "one  three"},
      {"a\r\nb\r\n", "ab"},
      {"<!-- c -->", "<'+'!-- c -->"},
      {"x\xE2\x80\xA8y\xE2\x80\xA9z", "x\\u2028y\\u2029z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(addelivery::fetching::ConvertJs(c.markup), Wrapped(c.literal)) << c.markup;
  }
}

TEST(ConvertJs, NoClosingScriptTagOrRawApostropheSurvives) {
  const std::string markup = "<div id='a'>\n<script>var s = '</script>';</script>\n</div>";
  const std::string js = addelivery::fetching::ConvertJs(markup);
  // The text before the literal is 14 characters long, up to and including its opening quote.
  const std::string literal = js.substr(14, js.find("';\ndocument") - 14);
  EXPECT_EQ(literal.find("</"), std::string::npos);
  EXPECT_EQ(literal.find('\n'), std::string::npos);
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] != '\'') continue;
    // Each apostrophe is escaped or part of the "'+'" split.
    const bool escaped = i > 0 && literal[i - 1] == '\\';
    // The split has an apostrophe at both ends, so it may start at i or at i - 2; the i >= 2 check
    // keeps the subtraction from wrapping.
    const bool split = literal.compare(i, 3, "'+'") == 0 || (i >= 2 && literal.compare(i - 2, 3, "'+'") == 0);
    EXPECT_TRUE(escaped || split) << literal.substr(i > 10 ? i - 10 : 0, 20);
  }
}

}  // namespace
