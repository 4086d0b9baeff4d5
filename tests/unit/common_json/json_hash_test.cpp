#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/json_binding.h"
#include "records.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(DecodeHash, FieldNameMatchesMemberNameIgnoringCaseNotTheJsonKey) {
  jsontest::Publisher p;
  common::DecodeHash(Fields{{"publisher_id", "p-1"}, {"name", "by json key"}, {"STATUS", "1"}}, p);
  EXPECT_EQ(p.Publisher_Id, "p-1");
  EXPECT_EQ(p.Publisher_Name, "");  // "name" is the JSON key, not the member
  EXPECT_EQ(p.Status, "1");

  common::DecodeHash(std::map<std::string, std::string>{{"publisher_name", "Acme"}}, p);
  EXPECT_EQ(p.Publisher_Name, "Acme");
  EXPECT_EQ(p.Publisher_Id, "p-1");  // fields the hash lacks keep their value
}

TEST(DecodeHash, OnlyTextMembersAreFilled) {
  jsontest::Publisher p;
  common::DecodeHash(Fields{{"height", "250"},
                            {"Height", "250"},
                            {"capping", R"({"count":1})"},
                            {"Capping", R"({"count":1})"},
                            {"tags", "a"},
                            {"unknown", "x"}},
                     p);
  EXPECT_EQ(p.Height, 0);
  EXPECT_EQ(p.Capping.Count, 0);
  EXPECT_TRUE(p.Tags.empty());
}

TEST(DecodeHash, ExactNameWinsOverOtherCasesThenTheFirstInHashOrder) {
  jsontest::Publisher p;
  common::DecodeHash(Fields{{"status", "a"}, {"Status", "b"}, {"STATUS", "c"}}, p);
  EXPECT_EQ(p.Status, "b");
  common::DecodeHash(Fields{{"STATUS", "c"}, {"status", "a"}}, p);
  EXPECT_EQ(p.Status, "c");
}

TEST(DecodeHash, MembersKeptOutOfJsonAreStillFilled) {
  jsontest::Sample s;
  common::DecodeHash(Fields{{"internal", "i"}, {"nameupper", "u"}, {"count", "5"}}, s);
  EXPECT_EQ(s.Internal, "i");
  EXPECT_EQ(s.NameUpper, "u");
  EXPECT_EQ(s.Count, 0);
}

}  // namespace
