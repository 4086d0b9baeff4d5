#include "addelivery/helper/helper.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace addelivery::helper {
namespace {

TEST(IntToString, WritesDecimal) {
  EXPECT_EQ(IntToString(0), "0");
  EXPECT_EQ(IntToString(-42), "-42");
  EXPECT_EQ(IntToString(INT64_MAX), "9223372036854775807");
  EXPECT_EQ(IntToString(INT64_MIN), "-9223372036854775808");
}

TEST(ArrayOfInttoString, JoinsWithTheDelimiter) {
  EXPECT_EQ(ArrayOfInttoString(std::vector<int>{}, ","), "");
  EXPECT_EQ(ArrayOfInttoString(std::vector<int>{7}, ","), "7");
  EXPECT_EQ(ArrayOfInttoString(std::vector<int>{1, 2, 3}, ","), "1,2,3");
  EXPECT_EQ(ArrayOfInttoString(std::vector<int>{300, -1, 0}, ", "), "300, -1, 0");
  EXPECT_EQ(ArrayOfInttoString(std::vector<std::int64_t>{1, INT64_MAX}, ""), "19223372036854775807");
}

TEST(ConvertStrJsonToRawJson, UnwrapsEmbeddedJson) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {R"({"imp":"[{\"id\":\"1\"}]","site":"{\"page\":\"a\u0026b\"}"})",
       R"({"imp":[{"id":"1"}],"site":{"page":"a&b"}})"},
      // The backslashes go first, so an escaped "\u0026" still becomes "&".
      {R"("x\\u0026y")", R"("x&y")"},
      {R"({"a":"[]","b":"{}"})", R"({"a":[],"b":{}})"},
      {"", ""},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertStrJsonToRawJson(c.in), c.out) << c.in;
}

TEST(Helper, ForwardsTheCommonRandomHelpers) {
  EXPECT_EQ(RandToken(5).size(), 10u);
  EXPECT_LT(std::stoi(RandNumber(5)), 100000);
}

}  // namespace
}  // namespace addelivery::helper
