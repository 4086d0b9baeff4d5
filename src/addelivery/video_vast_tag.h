#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "net/http_types.h"

namespace addelivery {

struct VideoVastResult {
  std::string body;
  std::string kind;  // "html" for markup, anything else for JSON
};

// The video tag: the player's markup or a JSON answer for retries and
// refreshes.
boost::asio::awaitable<VideoVastResult> VideoVastTag(const net::RequestPtr& request);

}  // namespace addelivery
