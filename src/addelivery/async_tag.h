#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "net/http_types.h"

namespace addelivery {

// The async ad tag: ad markup for the tag of the request, wrapped for the
// publisher page. Empty when nothing could be delivered.
boost::asio::awaitable<std::string> AdAsyncTag(const net::RequestPtr& request);

}  // namespace addelivery
