#pragma once

// Whether an ad source's targeting admits a visitor: country, operating
// system, environment (device class) and excluded hours of the visitor's
// local weekday. Plain functions over records; the Redis read of the
// operating-system names and the profile building live in targeting.h.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addelivery/structure/catalogue_adsource.h"
#include "addelivery/structure/global_variables.h"

namespace addelivery::deliverylimitation {

// The visitor values the rules look at.
struct DeliverLimitStruct {
  std::string Country_code;
  std::string Os;
  std::string Device;    // the profile's device type: "Computer", "Phone", "Tablet", ...
  std::string Timezone;  // IANA name; empty means UTC
};

DeliverLimitStruct DeliverLimitOf(const structure::GlobalVariables& profile);

// The visitor's weekday (0 = Sunday) and hour ("00" to "23").
struct LocalHour {
  int weekday = 0;
  std::string hour;
};

// The weekday and hour at `now` in the zone named `timezone` (empty: UTC).
// A zone that cannot be loaded is judged in UTC.
LocalHour VisitorLocalHour(std::string_view timezone, std::chrono::system_clock::time_point now);

// The name targeting gives an environment id; empty for ids without one.
std::string_view EnvironmentName(std::int64_t id);

// Each rule passes when its list is empty.
bool CountryAllows(const common::List<std::string>& countries, std::string_view country_code);
// `os_names` are the names the source's OS ids read as (missing ones empty).
bool OsAllows(const std::vector<std::string>& os_names, std::size_t listed, std::string_view os);
bool EnvironmentAllows(const common::List<std::int64_t>& environments, std::string_view device);
bool DaysHoursAllow(const common::List<structure::DayWithHours>& days, const LocalHour& local);

// All four rules.
bool EvaluateAcls(const structure::TargetingData& target, const DeliverLimitStruct& visitor,
                  const std::vector<std::string>& os_names, const LocalHour& local);

// The visitor as the rules see it, worked out once for all the sources of a
// level.
struct VisitorTargeting {
  DeliverLimitStruct visitor;
  LocalHour local;
};

// The verdict of the rules when it needs no operating-system names: false
// when country, environment or hours reject the visitor (or systems are
// listed and the visitor's was not recognised), true when those pass and no
// system is listed; nothing when the listed systems' names must be read.
std::optional<bool> VerdictWithoutOsNames(const structure::TargetingData& target, const VisitorTargeting& v);

}  // namespace addelivery::deliverylimitation
