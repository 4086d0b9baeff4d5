// Process entry: the start-up steps in their fixed order, then the listener.
#include <cstdlib>
#include <string>

#include "addelivery/fetching/fetching.h"
#include "analytics/clickConnect/click_connect.h"
#include "analytics/fetching/fetching.h"
#include "common/console.h"
#include "common/line_log.h"
#include "configuration/configuration.h"
#include "logger/logger.h"
#include "net/runtime.h"
#include "redisclient/redisclient.h"
#include "router/router.h"
#include "ssp/logger/logger.h"

int main(int argc, char** argv) {
  // 1. configuration: everything after this sees the file's values.
  std::string error;
  if (!configuration::LoadEnvFile("configuration.env", &error)) {
    common::Err(common::LocalTimestamp() + " Error loading configuration.env file");
    return 1;
  }
  // 2. command line, application log.
  logger::Init(argc, argv);
  // 3. the Redis access layer's executor; 4., 5. catalogue and analytics
  // stores: open and ping Redis (a failure is logged, not fatal).
  redisclient::Init(net::IoContext().get_executor(), static_cast<std::size_t>(net::IoThreads()));
  net::RunUntilDone(addelivery::fetching::Initialize());
  net::RunUntilDone(analytics::fetching::Initialize());
  // 6. analytics recorder: connect and ping; a failure is printed, not fatal.
  net::RunUntilDone(analytics::clickConnect::Init(net::IoContext().get_executor()));
  // 7. capping store: its pings share the one Redis access object.
  net::RunUntilDone(redisclient::Access().Initialize());
  // 8. page token: added with the RTB package.
  // 9. command line again, SSP log.
  ssp::logger::Init(argc, argv);

  common::Out("Tovira Ad Delivery Server Started");
  router::SetUpHandler();
  return 2;  // SetUpHandler returns only when the listener failed
}
