#include "addelivery/deliverylimitation/targeting_rules.h"

#include <absl/time/civil_time.h>
#include <absl/time/time.h>

#include <algorithm>

namespace addelivery::deliverylimitation {

DeliverLimitStruct DeliverLimitOf(const structure::GlobalVariables& profile) {
  return DeliverLimitStruct{profile.Country_code, profile.Os, profile.DeviceType, profile.Timezone};
}

LocalHour VisitorLocalHour(std::string_view timezone, std::chrono::system_clock::time_point now) {
  absl::TimeZone zone = absl::UTCTimeZone();
  if (!timezone.empty()) {
    absl::TimeZone loaded;
    if (absl::LoadTimeZone(std::string(timezone), &loaded)) zone = loaded;
  }
  const absl::CivilSecond civil = absl::ToCivilSecond(absl::FromChrono(now), zone);
  LocalHour local;
  switch (absl::GetWeekday(civil)) {
    case absl::Weekday::sunday:
      local.weekday = 0;
      break;
    case absl::Weekday::monday:
      local.weekday = 1;
      break;
    case absl::Weekday::tuesday:
      local.weekday = 2;
      break;
    case absl::Weekday::wednesday:
      local.weekday = 3;
      break;
    case absl::Weekday::thursday:
      local.weekday = 4;
      break;
    case absl::Weekday::friday:
      local.weekday = 5;
      break;
    case absl::Weekday::saturday:
      local.weekday = 6;
      break;
  }
  const int hour = civil.hour();
  local.hour = {static_cast<char>('0' + hour / 10), static_cast<char>('0' + hour % 10)};
  return local;
}

std::string_view EnvironmentName(std::int64_t id) {
  switch (id) {
    case 1:
      return "Computer";
    case 2:
      return "Phone";
    case 3:
      return "Mobile App";
    default:
      return {};
  }
}

bool CountryAllows(const common::List<std::string>& countries, std::string_view country_code) {
  if (countries.empty()) return true;
  // An unknown visitor value matches nothing, not even an empty entry.
  return !country_code.empty() &&
         std::find(countries.begin(), countries.end(), country_code) != countries.end();
}

bool OsAllows(const std::vector<std::string>& os_names, std::size_t listed, std::string_view os) {
  if (listed == 0) return true;
  // A missing "Target_OS" entry reads as empty text; it must not admit a
  // visitor whose system was not recognised.
  return !os.empty() && std::find(os_names.begin(), os_names.end(), os) != os_names.end();
}

bool EnvironmentAllows(const common::List<std::int64_t>& environments, std::string_view device) {
  if (environments.empty()) return true;
  return std::any_of(environments.begin(), environments.end(), [&](std::int64_t id) {
    std::string_view name = EnvironmentName(id);
    return !name.empty() && name == device;
  });
}

bool DaysHoursAllow(const common::List<structure::DayWithHours>& days, const LocalHour& local) {
  for (const structure::DayWithHours& entry : days) {
    if (entry.AllDay || entry.Day != local.weekday) continue;
    for (const std::string& hour : entry.Excludes) {
      if (hour.size() == 2 && hour == local.hour) return false;
    }
  }
  return true;
}

bool EvaluateAcls(const structure::TargetingData& target, const DeliverLimitStruct& visitor,
                  const std::vector<std::string>& os_names, const LocalHour& local) {
  return CountryAllows(target.Country, visitor.Country_code) &&
         OsAllows(os_names, target.OS.size(), visitor.Os) &&
         EnvironmentAllows(target.Enviroment, visitor.Device) && DaysHoursAllow(target.DaysHours, local);
}

std::optional<bool> VerdictWithoutOsNames(const structure::TargetingData& target, const VisitorTargeting& v) {
  if (!CountryAllows(target.Country, v.visitor.Country_code) ||
      !EnvironmentAllows(target.Enviroment, v.visitor.Device) || !DaysHoursAllow(target.DaysHours, v.local)) {
    return false;
  }
  if (target.OS.empty()) return true;
  // An unrecognised system matches no listed one, whatever the names are.
  if (v.visitor.Os.empty()) return false;
  return std::nullopt;
}

}  // namespace addelivery::deliverylimitation
