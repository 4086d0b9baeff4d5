#include "common/js_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsEscape, EscapesEverythingThatCanEndTheStringOrTheScript) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain text 123", "plain text 123"},
      {"it's", "it\\'s"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"back\\slash", "back\\\\slash"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"</script><script>alert(1)</script>", "<\\/script><script>alert(1)<\\/script>"},
      {"</SCRIPT >", "<\\/SCRIPT >"},
      {"<!-- x", "<\\!-- x"},
      {"<b>", "<b>"},
      {std::string("nul\0byte", 8), "nul\\u0000byte"},
      {"\x1f\x7f", "\\u001f\\u007f"},
      {"line\xe2\x80\xa8sep\xe2\x80\xa9", "line\\u2028sep\\u2029"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // other UTF-8 untouched
      {"ends with <", "ends with <"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(common::JsEscape(c.in), c.out) << c.in;
}

}  // namespace
