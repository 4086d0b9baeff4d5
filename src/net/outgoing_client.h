#pragma once

// The process-wide outgoing HTTP client, created once at start-up and shared
// by every flow that calls out (bid requests, VAST documents). Like the Redis
// access object it is installed before the listener runs and only read
// afterwards.

#include <memory>

#include "net/http_client.h"

namespace net {

// Installs the client; called once during start-up.
void InstallOutgoingClient(std::unique_ptr<HttpClient> client);

// The installed client; nullptr before start-up installed one (unit tests of
// code that never calls out).
HttpClient* OutgoingClient();

}  // namespace net
