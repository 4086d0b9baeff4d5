// Process entry: the start-up steps in their fixed order, then the listener.
#include <cstdlib>
#include <string>

#include "analytics/clickConnect/click_connect.h"
#include "common/console.h"
#include "common/line_log.h"
#include "configuration/configuration.h"
#include "logger/logger.h"
#include "net/runtime.h"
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
  // 3.-5. catalogue and analytics stores: added with their packages.
  // 6. analytics recorder: connect and ping; a failure is printed, not fatal.
  net::RunUntilDone(analytics::clickConnect::Init(net::IoContext().get_executor()));
  // 7.-8. capping store, page token: added with their packages.
  // 9. command line again, SSP log.
  ssp::logger::Init(argc, argv);

  common::Out("Tovira Ad Delivery Server Started");
  router::SetUpHandler();
  return 2;  // SetUpHandler returns only when the listener failed
}
