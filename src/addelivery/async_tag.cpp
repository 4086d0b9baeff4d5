#include "addelivery/async_tag.h"

namespace addelivery {

// The tag flow (catalogue, waterfall, markup) plugs in here; until it does
// the tag delivers nothing, which publishers' pages treat as no fill.
boost::asio::awaitable<std::string> AdAsyncTag(const net::RequestPtr& request) {
  (void)request;
  co_return std::string();
}

}  // namespace addelivery
