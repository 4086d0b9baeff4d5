#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "configuration/settings_fwd.h"
#include "net/route_table.h"

namespace router {

// The route table, in registration order. The load-test service's route
// "/<loaderio_token>.txt" answers the token itself.
net::RouteTable BuildRoutes(const configuration::Settings& settings);

// Builds the routes and serves HTTPS on `app_port` with the certificate
// files of `key_CertFile` and `key_KeyFile`. SIGHUP reopens both logs.
// Returns the process's exit status: 0 once stopped by SIGTERM or SIGINT and
// drained, 2 when the listener fails (its error printed).
int SetUpHandler(const configuration::Settings& settings);

}  // namespace router
