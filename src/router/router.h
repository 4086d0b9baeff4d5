#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>

#include "configuration/settings_fwd.h"
#include "net/http_server.h"
#include "net/route_table.h"

namespace router {

// The route table, in registration order. The load-test service's route
// "/<loaderio_token>.txt" answers the token itself.
net::RouteTable BuildRoutes(const configuration::Settings& settings);

// Loads the certificate chain of `key_CertFile` and the key of
// `key_KeyFile` and binds `app_port` and `admin_addr`. On failure returns
// null with `error` naming the setting and its value.
net::ListenersPtr OpenListeners(const configuration::Settings& settings, std::string* error);

// Builds the routes and serves HTTPS on the opened listeners; `on_serving`
// runs once connections are accepted. SIGHUP reopens both logs. Returns the
// process's exit status: 0 once stopped by SIGTERM or SIGINT and drained, 1
// when the drain time cut work in flight or the listener failed.
int SetUpHandler(const configuration::Settings& settings, net::Listeners& listeners,
                 std::function<void()> on_serving);

}  // namespace router
