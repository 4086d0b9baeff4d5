#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "net/http_types.h"

namespace addelivery {

// The header-bidding adapter's answer: a bid with price and markup, or
// empty text when there is none.
boost::asio::awaitable<std::string> AdapterAdunit(const net::RequestPtr& request);

}  // namespace addelivery
