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
  VisitorTargeting v{std::move(visitor), {}};
  v.local = VisitorLocalHour(v.visitor.Timezone, clock.Now());
  // The operating systems are the only rule that needs the catalogue: their
  // names are read only for a visitor every other rule lets through.
  if (const std::optional<bool> verdict = VerdictWithoutOsNames(targetInfo, v)) co_return *verdict;
  std::vector<std::string> os_names = co_await FetchOsNames(targetInfo.OS, client);
  co_return EvaluateAcls(targetInfo, v.visitor, os_names, v.local);
}

}  // namespace addelivery::deliverylimitation
