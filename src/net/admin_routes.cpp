#include "net/admin_routes.h"

namespace net {

AdminRoute RouteAdmin(std::string_view method, std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  AdminRoute route;
  if (path == "/healthz") {
    route = AdminRoute::kHealth;
  } else if (path == "/readyz") {
    route = AdminRoute::kReady;
  } else if (path == "/metrics") {
    route = AdminRoute::kMetrics;
  } else {
    return AdminRoute::kNotFound;
  }
  return method == "GET" ? route : AdminRoute::kMethodNotAllowed;
}

}  // namespace net
