#include "addelivery/deliverylimitation/targeting.h"

namespace addelivery::deliverylimitation {

boost::asio::awaitable<std::vector<std::string>> FetchOsNames(common::List<std::int64_t> ids,
                                                              redisclient::RedisClient& client) {
  std::vector<std::string> names(ids.size());
  if (ids.empty()) co_return names;
  // The table is small and read on every request: read whole, and held by
  // the catalogue cache when it is on. A missing id has no name.
  redisclient::HashResult table = co_await client.CatalogueHash(std::string(redisclient::kTargetOsHash));
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto found = table.fields->find(std::to_string(ids[i]));
    if (found != table.fields->end()) names[i] = found->second;
  }
  co_return names;
}

boost::asio::awaitable<bool> CheckAcls(structure::TargetingData targetInfo, DeliverLimitStruct visitor,
                                       redisclient::RedisClient& client, const common::Clock& clock) {
  const LocalHour local = VisitorLocalHour(visitor.Timezone, clock.Now());
  // The operating systems are the only rule that needs the catalogue: their
  // names are read only for a visitor every other rule lets through.
  if (!CountryAllows(targetInfo.Country, visitor.Country_code) ||
      !EnvironmentAllows(targetInfo.Enviroment, visitor.Device) ||
      !DaysHoursAllow(targetInfo.DaysHours, local)) {
    co_return false;
  }
  // An unrecognised system matches no listed one, whatever the names are.
  if (!targetInfo.OS.empty() && visitor.Os.empty()) co_return false;
  std::vector<std::string> os_names = co_await FetchOsNames(targetInfo.OS, client);
  co_return EvaluateAcls(targetInfo, visitor, os_names, local);
}

}  // namespace addelivery::deliverylimitation
