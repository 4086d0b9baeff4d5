// Targeting rules over a visitor: country, operating system, environment and
// excluded hours in the visitor's local time.

#include "addelivery/deliverylimitation/targeting_rules.h"

#include <absl/time/civil_time.h>
#include <absl/time/time.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace dl = addelivery::deliverylimitation;
namespace structure = addelivery::structure;

// Turns a wall-clock time in a zone into an instant. The named zones must be loadable on the
// machine running the tests, otherwise the check here fails.
std::chrono::system_clock::time_point At(absl::CivilSecond civil, const char* zone = "UTC") {
  absl::TimeZone tz;
  EXPECT_TRUE(absl::LoadTimeZone(zone, &tz)) << zone;
  return absl::ToChronoTime(absl::FromCivil(civil, tz));
}

// Day 0 is Sunday and 1 is Monday. The hours are taken as text without any check, so a case can
// also pass a malformed one such as "9".
structure::DayWithHours Day(std::int64_t day, bool all_day, std::vector<std::string> excludes) {
  structure::DayWithHours entry;
  entry.Day = day;
  entry.AllDay = all_day;
  for (auto& hour : excludes) entry.Excludes.push_back(hour);
  return entry;
}

// The fields are filled by position: country, operating system, environment, time zone.
const dl::DeliverLimitStruct kSeoulDesktop{"KR", "Windows", "Computer", "Asia/Seoul"};

TEST(TargetingRules, EachRuleAgainstTheVisitor) {
  struct Case {
    const char* name;
    structure::TargetingData target;
    std::vector<std::string> os_names;  // what the OS ids read as
    dl::DeliverLimitStruct visitor;
    bool admitted;
  };
  // Each of these helpers fills one list and leaves the others empty. An empty list restricts
  // nothing, so a refusal comes from the rule under test.
  auto country = [](std::vector<std::string> codes) {
    structure::TargetingData t;
    for (auto& c : codes) t.Country.push_back(c);
    return t;
  };
  auto environment = [](std::vector<std::int64_t> ids) {
    structure::TargetingData t;
    for (auto id : ids) t.Enviroment.push_back(id);
    return t;
  };
  auto os = [](std::vector<std::int64_t> ids) {
    structure::TargetingData t;
    for (auto id : ids) t.OS.push_back(id);
    return t;
  };
  dl::DeliverLimitStruct us_phone{"US", "Android", "Phone", ""};
  dl::DeliverLimitStruct lower_kr{"kr", "Windows", "Computer", ""};
  dl::DeliverLimitStruct tablet{"KR", "iOS", "Tablet", ""};
  dl::DeliverLimitStruct unknown{"", "", "", ""};
  // The names stand for the OS ids in order, so {1, 4} reads as Windows and Android. An id without
  // a name reads as an empty string, which must not match a visitor whose OS is empty too. An
  // environment id with no meaning admits nobody, so a list holding only such ids refuses everyone
  // instead of lifting the rule.
  const std::vector<Case> cases = {
      {"no lists", {}, {}, unknown, true},
      {"country matches", country({"KR", "US"}), {}, us_phone, true},
      {"country is case-sensitive", country({"KR"}), {}, lower_kr, false},
      {"no country found", country({"KR"}), {}, unknown, false},
      {"os name matches", os({1, 4}), {"Windows", "Android"}, us_phone, true},
      {"os name differs", os({1}), {"Windows"}, us_phone, false},
      {"os id missing in the table", os({9}), {""}, unknown, false},
      {"environment phone", environment({2}), {}, us_phone, true},
      {"environment unmapped id", environment({1, 4}), {}, us_phone, false},
      {"only unmapped ids", environment({4}), {}, unknown, false},
      {"tablet never matches", environment({1, 2, 3}), {}, tablet, false},
  };
  const dl::LocalHour monday_nine{1, "09"};
  for (const Case& c : cases) {
    EXPECT_EQ(dl::EvaluateAcls(c.target, c.visitor, c.os_names, monday_nine), c.admitted) << c.name;
    // Decided without the OS names whenever they cannot matter, and then
    // the same as with them.
    const std::optional<bool> verdict = dl::VerdictWithoutOsNames(c.target, {c.visitor, monday_nine});
    // With no OS list, or a visitor without an OS, no name could change the answer, so a verdict
    // is required. In other cases it may be absent, as for the Android phone against {1, 4}, but
    // one that is given must agree with the full evaluation.
    if (c.target.OS.empty() || c.visitor.Os.empty()) {
      EXPECT_TRUE(verdict.has_value()) << c.name;
    }
    if (verdict) {
      EXPECT_EQ(*verdict, c.admitted) << c.name;
    }
  }
}

TEST(TargetingRules, ExcludedHoursOfTheWeekday) {
  struct Case {
    const char* name;
    structure::DayWithHours entry;
    dl::LocalHour local;
    bool admitted;
  };
  // Weekday and hour must both match, and hours are compared as text, so "9" never equals "09". An
  // all-day entry ignores the hours it lists.
  const std::vector<Case> cases = {
      {"excluded hour", Day(1, false, {"09", "10"}), {1, "09"}, false},
      {"other hour", Day(1, false, {"09", "10"}), {1, "11"}, true},
      {"other weekday", Day(1, false, {"09", "10"}), {2, "09"}, true},
      {"one-digit hour never matches", Day(1, false, {"9"}), {1, "09"}, true},
      {"all-day entry excludes nothing", Day(1, true, {"09"}), {1, "09"}, true},
      {"sunday is zero", Day(0, false, {"23"}), {0, "23"}, false},
  };
  for (const Case& c : cases) {
    structure::TargetingData target;
    target.DaysHours.push_back(c.entry);
    EXPECT_EQ(dl::EvaluateAcls(target, kSeoulDesktop, {}, c.local), c.admitted) << c.name;
  }
}

TEST(TargetingRules, LocalHourIsTheVisitorsOwn) {
  struct Case {
    const char* zone;
    std::chrono::system_clock::time_point now;
    int weekday;
    const char* hour;
  };
  // The hour is cut, not rounded, and keeps two digits: 07:05 gives "07" and 23:59:59 gives "23".
  // The first two cases share one instant and differ in weekday as well as hour. An empty zone is
  // judged in UTC.
  const std::vector<Case> cases = {
      // Monday 00:30 UTC is Monday 09:30 in Seoul and Sunday 19:30 in New York.
      {"Asia/Seoul", At(absl::CivilSecond(2026, 12, 14, 0, 30, 0)), 1, "09"},
      {"America/New_York", At(absl::CivilSecond(2026, 12, 14, 0, 30, 0)), 0, "19"},
      {"", At(absl::CivilSecond(2026, 12, 19, 7, 5, 0)), 6, "07"},
      // A zone that cannot be loaded is judged in UTC.
      {"Nowhere/Atlantis", At(absl::CivilSecond(2026, 12, 15, 23, 59, 59)), 2, "23"},
  };
  for (const Case& c : cases) {
    dl::LocalHour local = dl::VisitorLocalHour(c.zone, c.now);
    EXPECT_EQ(local.weekday, c.weekday) << c.zone;
    EXPECT_EQ(local.hour, c.hour) << c.zone;
  }
}

TEST(TargetingRules, MondayMorningExclusionInSeoulFromAServerInUtc) {
  structure::TargetingData target;
  target.DaysHours.push_back(Day(1, false, {"09"}));
  // This instant is 00:30 UTC on the same Monday, so judging by the server's clock would see hour
  // "00" and wrongly admit the visitor.
  const auto monday_0930_seoul = At(absl::CivilSecond(2026, 12, 14, 9, 30, 0), "Asia/Seoul");
  EXPECT_FALSE(
      dl::EvaluateAcls(target, kSeoulDesktop, {}, dl::VisitorLocalHour("Asia/Seoul", monday_0930_seoul)));
  dl::DeliverLimitStruct in_london = kSeoulDesktop;
  // The zone is changed here and passed again to VisitorLocalHour, because EvaluateAcls is given
  // the hour ready made. London is on UTC in December, so the hour is "00" and the exclusion of
  // "09" does not apply.
  in_london.Timezone = "Europe/London";
  EXPECT_TRUE(
      dl::EvaluateAcls(target, in_london, {}, dl::VisitorLocalHour("Europe/London", monday_0930_seoul)));
}

}  // namespace
