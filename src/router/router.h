#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "net/http_router.h"

namespace router {

// The route table, in registration order.
net::Router BuildRoutes();

// The load-test service's verification token (`loaderio_token`); the route
// "/<token>.txt" answers the token itself.
std::string VerificationToken();

// Builds the routes and serves HTTPS on `app_port` with the certificate
// files of `key_CertFile` and `key_KeyFile`. Returns only when the listener
// fails; the caller ends the process.
void SetUpHandler();

}  // namespace router
