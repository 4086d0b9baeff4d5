// The catalogue's validity checks, as tables of cases.

#include "addelivery/validation/validation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace addelivery::validation {
namespace {

// This is the valid base value. Several rejected rows below are this text with a small change, so
// a failure points at that change.
constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The accepted form is 8-4-4-4-12 hexadecimal digits with hyphens, in either case. Version digits
// are not checked, since all zeros pass. The whole text must match: braces, a leading space or a
// trailing newline make it fail.
TEST(Validation, IsValidUUID) {
  struct Case {
    // This is std::string and not a C string so that the last row can hold a zero byte in place of
    // the first hyphen. The text keeps its 36 characters, and the byte at index 8 decides the
    // result.
    std::string text;
    bool want;
  };
  const std::vector<Case> cases = {
      {kUuid, true},
      {"0F8FAD5B-d9CB-469f-A165-70867728950E", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"0f8fad5bd9cb469fa16570867728950e", false},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
      {std::string(kUuid) + "\n", false},
      {std::string(" ") + kUuid, false},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
      {"0f8fad5b-d9cb-469fa-165-70867728950e", false},
      {"", false},
      {std::string(kUuid).replace(8, 1, "\0", 1), false},
  };
  // The brackets make a leading space or trailing newline visible in the failure message.
  for (const auto& c : cases) EXPECT_EQ(IsValidUUID(c.text), c.want) << "[" << c.text << "]";
}

// A tag needs a non-empty type, a UUID as template id, the status "1" and an empty delete mark.
// Each failing row breaks one of these. Status is compared as text, so "01" and " 1" fail although
// they would equal 1 as numbers.
TEST(Validation, TagAndTemplate) {
  struct Case {
    const char* tagtype;
    const char* templateid;
    const char* status;
    const char* isdelete;
    bool want;
  };
  const std::vector<Case> tags = {
      {"1", kUuid, "1", "", true},   {"", kUuid, "1", "", false},   {"1", "not-a-uuid", "1", "", false},
      {"1", kUuid, "1", "0", false},  // any non-empty text counts as deleted
      {"1", kUuid, "01", "", false}, {"1", kUuid, " 1", "", false}, {"1", kUuid, "true", "", false},
      {"1", kUuid, "", "", false},
  };
  for (const auto& c : tags) {
    EXPECT_EQ(TagValidation(c.tagtype, c.templateid, c.status, c.isdelete), c.want)
        << c.tagtype << "|" << c.templateid << "|" << c.status << "|" << c.isdelete;
  }

  EXPECT_TRUE(TemplateValidation("{}", "1", ""));
  EXPECT_TRUE(TemplateValidation("not json at all", "1", ""));  // not parsed here
  EXPECT_FALSE(TemplateValidation("", "1", ""));
  EXPECT_FALSE(TemplateValidation("{}", "2", ""));
  // A single space is non-empty text, so it already marks the template as deleted.
  EXPECT_FALSE(TemplateValidation("{}", "1", " "));
}

// A unit needs a type, two non-zero sizes, the status "1", an empty delete mark and equal
// environments. The environments are compared without trimming, so "1 " does not match "1".
TEST(Validation, Adunit) {
  struct Case {
    const char* type;
    const char* envtype;
    std::int64_t width;
    std::int64_t height;
    const char* status;
    const char* isdelete;
    const char* environment;
    bool want;
  };
  const std::vector<Case> cases = {
      {"1", "1", 300, 250, "1", "", "1", true},
      {"1", "", 300, 250, "1", "", "", true},  // two empty environments are equal
      {"1", "1", -1, -5, "1", "", "1", true},  // only zero fails
      {"", "1", 300, 250, "1", "", "1", false},
      {"1", "1", 0, 250, "1", "", "1", false},
      {"1", "1", 300, 0, "1", "", "1", false},
      {"1", "1", 300, 250, "0", "", "1", false},
      {"1", "1", 300, 250, "1", "yes", "1", false},
      {"1", "1", 300, 250, "1", "", "2", false},
      {"1", "1 ", 300, 250, "1", "", "1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AdunitValidation(c.type, c.envtype, c.width, c.height, c.status, c.isdelete, c.environment),
              c.want)
        << c.type << "|" << c.envtype << "|" << c.width << "x" << c.height << "|" << c.status << "|"
        << c.isdelete << "|" << c.environment;
  }
}

// Equal environments are not enough here: two empty ones fail, although AdunitValidation accepts
// them. The first row passes, and each later row spoils one condition, so a check that is dropped
// makes its own row fail.
TEST(Validation, Adsource) {
  struct Case {
    // The name labels the row in a failure message and is not passed to the check.
    const char* name;
    const char* adformat;
    const char* srcobj;
    const char* adtype;
    const char* bidprice;
    const char* provider;
    const char* status;
    const char* isdelete;
    const char* envtype;
    const char* environment;
    bool want;
  };
  const std::vector<Case> cases = {
      {"complete", "Banner", "{}", "B_IMG", "1.5", "p", "1", "", "1", "1", true},
      {"both environments empty", "Banner", "{}", "B_IMG", "1.5", "p", "1", "", "", "", false},
      {"other environment", "Banner", "{}", "B_IMG", "1.5", "p", "1", "", "1", "2", false},
      {"no format", "", "{}", "B_IMG", "1.5", "p", "1", "", "1", "1", false},
      {"no settings", "Banner", "", "B_IMG", "1.5", "p", "1", "", "1", "1", false},
      {"no ad type", "Banner", "{}", "", "1.5", "p", "1", "", "1", "1", false},
      {"no price", "Banner", "{}", "B_IMG", "", "p", "1", "", "1", "1", false},
      {"no provider", "Banner", "{}", "B_IMG", "1.5", "", "1", "", "1", "1", false},
      {"inactive", "Banner", "{}", "B_IMG", "1.5", "p", "1 ", "", "1", "1", false},
      {"deleted", "Banner", "{}", "B_IMG", "1.5", "p", "1", "1", "1", "1", false},
  };
  for (const auto& c : cases) {
    // The fixed zeros and the empty text stand in the size and file name positions. The "complete"
    // row passes with them, so they cannot be required.
    EXPECT_EQ(AdsourceValidation(c.adformat, c.srcobj, c.adtype, c.bidprice, 0, "", c.provider, 0, c.status,
                                 c.isdelete, c.envtype, c.environment),
              c.want)
        << c.name;
  }
  // Sizes and file name play no part, even for a banner of 0 x 0.
  EXPECT_TRUE(AdsourceValidation("Banner", "{}", "B_IMG", "1", -3, "", "p", 0, "1", "", "2", "2"));
}

// Pacing and interval need only be non-empty, so "anything" and "x" pass. The count is tested
// against zero alone: -1 passes and 0 fails. Each failing line spoils one of these three.
TEST(Validation, Capping) {
  EXPECT_TRUE(CappingValidation(0, 0, "even", 3, "day"));
  EXPECT_TRUE(CappingValidation(-5, 99, "anything", -1, "x"));  // hours and the count's sign are not checked
  EXPECT_FALSE(CappingValidation(1, 2, "even", 0, "day"));
  EXPECT_FALSE(CappingValidation(1, 2, "", 3, "day"));
  EXPECT_FALSE(CappingValidation(1, 2, "even", 3, ""));
}

}  // namespace
}  // namespace addelivery::validation
