#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "net/http_types.h"

namespace addelivery {

enum class VideoVastBody { kJson, kHtml };

struct VideoVastResult {
  std::string body;
  VideoVastBody kind = VideoVastBody::kJson;
};

// The video tag: the player's markup or a JSON answer for retries and
// refreshes.
boost::asio::awaitable<VideoVastResult> VideoVastTag(const net::RequestPtr& request);

}  // namespace addelivery
