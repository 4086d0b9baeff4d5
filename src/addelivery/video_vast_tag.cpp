#include "addelivery/video_vast_tag.h"

namespace addelivery {

// The video flow plugs in here; until it does the tag delivers nothing.
boost::asio::awaitable<VideoVastResult> VideoVastTag(const net::RequestPtr& request) {
  (void)request;
  co_return VideoVastResult{};
}

}  // namespace addelivery
