#include "addelivery/adapter_flow.h"

namespace addelivery {

// The adapter flow plugs in here; until it does there is no bid.
boost::asio::awaitable<std::string> AdapterAdunit(const net::RequestPtr& request) {
  (void)request;
  co_return std::string();
}

}  // namespace addelivery
