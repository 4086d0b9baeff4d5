#pragma once

// The routes of the admin listener (health probes, metrics), as a pure rule.

#include <string_view>

namespace net {

enum class AdminRoute {
  kHealth,            // GET /healthz: the process runs
  kReady,             // GET /readyz: the node can serve ad requests
  kMetrics,           // GET /metrics: the process's series, Prometheus text format
  kNotFound,          // any other path
  kMethodNotAllowed,  // a known path with another method than GET
};

// The route of a request line's method and target (a query is ignored).
AdminRoute RouteAdmin(std::string_view method, std::string_view target);

}  // namespace net
