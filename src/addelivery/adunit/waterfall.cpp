#include "addelivery/adunit/waterfall.h"

namespace addelivery::adunit {

boost::asio::awaitable<void> GetAdsourceDetails(structure::ToviraOutputPtr ctx, std::string adunit_id) {
  (void)ctx;
  (void)adunit_id;
  co_return;
}

}  // namespace addelivery::adunit
