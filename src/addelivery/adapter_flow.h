#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "net/http_types.h"

namespace addelivery {

// The header-bidding adapter's answer: the tag's normal delivery, answered as
// one bid in US dollars with banner markup or a VAST document, or empty text
// when there is none.
boost::asio::awaitable<std::string> AdapterAdunit(const net::RequestPtr& request);

}  // namespace addelivery
