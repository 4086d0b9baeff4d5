#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "addelivery/deliverylimitation/targeting_rules.h"
#include "common/clock.h"
#include "net/http_types.h"
#include "redisclient/redisclient.h"

namespace addelivery::deliverylimitation {

// The operating-system names of `ids` from the "Target_OS" hash, in one
// round trip; a missing field or a failed read gives empty text.
boost::asio::awaitable<std::vector<std::string>> FetchOsNames(common::List<std::int64_t> ids,
                                                              redisclient::RedisClient& client);

// True when `targetInfo` admits `visitor` (taken from the profile the
// request already built).
boost::asio::awaitable<bool> CheckAcls(structure::TargetingData targetInfo, DeliverLimitStruct visitor,
                                       redisclient::RedisClient& client = redisclient::Access(),
                                       const common::Clock& clock = common::DefaultClock());

}  // namespace addelivery::deliverylimitation
