#include "router/router.h"

#include "analytics/clickConnect/click_connect.h"
#include "addelivery/ad/page_runtime.h"
#include "common/console.h"
#include "configuration/settings.h"
#include "handler/delivery.h"
#include "handler/events.h"
#include "logger/logger.h"
#include "net/http_server.h"
#include "redisclient/redisclient.h"
#include "ssp/logger/ssp_logger.h"

namespace router {
namespace {

boost::asio::awaitable<void> validataion(const net::RequestPtr&, net::HttpResponse& response) {
  response.body = configuration::Current().loaderio_token;
  co_return;
}

net::ServerLimits LimitsFrom(const configuration::Settings& settings) {
  net::ServerLimits limits;
  limits.handshake_timeout = std::chrono::milliseconds(settings.http_handshake_timeout_ms);
  limits.read_timeout = std::chrono::milliseconds(settings.http_read_timeout_ms);
  limits.write_timeout = std::chrono::milliseconds(settings.http_write_timeout_ms);
  limits.max_header_bytes = static_cast<std::size_t>(settings.http_max_header_bytes);
  limits.max_body_bytes = static_cast<std::size_t>(settings.http_max_body_bytes);
  limits.max_connections = static_cast<std::size_t>(settings.http_max_connections);
  return limits;
}

}  // namespace

net::RouteTable BuildRoutes(const configuration::Settings& settings) {
  net::RouteTable routes;
  routes.Add("/", "GET", handler::Home);
  routes.Add("/AdAsync", "GET", handler::AdAsync);
  routes.Add("/" + settings.loaderio_token + ".txt", "GET", validataion);
  routes.Add("/VastGen", "GET", handler::VastGen);
  routes.Add("/Adapter", "GET", handler::Adapter);
  routes.Add("/tptres", "GET", handler::Tptres);
  routes.Add("/VideoVast", "GET", handler::VideoVast);
  routes.Add("/usersync", "GET", handler::Usersync);
  routes.Add("/Impression", "GET", handler::AdImp);
  routes.Add("/Click", "GET", handler::AdClick);
  routes.Add("/Track_adrequest", "GET", handler::TrackAdRequest);
  routes.Add("/Ad_Request", "GET", handler::Request_Count);
  routes.Add("/Ad_Response", "GET", handler::Response_Count);
  routes.Add("/Ad_Win", "GET", handler::Win_Count);
  routes.Add("/Event_Track", "GET", handler::Event_Tracking);
  routes.Add("/Viewable_Imp", "GET", handler::AdViewImp);
  routes.Add("/Rtb_Req", "POST", handler::RtbRequest);
  routes.Add("/Rtb_Res", "POST", handler::RtbResponse);
  if (const std::string& runtime = addelivery::ad::PageRuntime().path; !runtime.empty()) {
    routes.Add(runtime, "GET", handler::PageRuntime);
  }
  return routes;
}

net::ListenersPtr OpenListeners(const configuration::Settings& settings, std::string* error) {
  net::ListenOptions options;
  options.address = settings.app_port;
  options.tls = {settings.key_CertFile, settings.key_KeyFile, settings.tls_groups};
  options.admin_address = settings.admin_addr;
  net::OpenedListeners opened = net::OpenListeners(options);
  if (opened.listeners) return std::move(opened.listeners);
  std::string key;
  std::string value;
  switch (opened.error.option) {
    case net::OpenError::Option::kCertificate:
      key = "key_CertFile", value = settings.key_CertFile;
      break;
    case net::OpenError::Option::kPrivateKey:
      key = "key_KeyFile", value = settings.key_KeyFile;
      break;
    case net::OpenError::Option::kGroups:
      key = "tls_groups", value = settings.tls_groups;
      break;
    case net::OpenError::Option::kAddress:
      key = "app_port", value = settings.app_port;
      break;
    case net::OpenError::Option::kAdminAddress:
      key = "admin_addr", value = settings.admin_addr;
      break;
  }
  *error = "setting " + key + ": \"" + value + "\": " + opened.error.detail;
  return nullptr;
}

int SetUpHandler(const configuration::Settings& settings, net::Listeners& listeners,
                 std::function<void()> on_serving) {
  // Without the web build the server still answers; pages then need the
  // runtime from elsewhere.
  if (std::string error = addelivery::ad::LoadPageRuntime(""); !error.empty()) common::Out(error);
  const net::RouteTable routes = BuildRoutes(settings);
  net::ServerControl control;
  control.stop_delay = std::chrono::milliseconds(settings.shutdown_delay_ms);
  control.drain_time = std::chrono::milliseconds(settings.shutdown_drain_ms);
  control.notify_socket = settings.notify_socket;
  control.ticket_rotation = std::chrono::seconds(settings.tls_ticket_rotation_s);
  control.on_serving = std::move(on_serving);
  // logrotate moves the files away, then sends SIGHUP.
  control.on_hangup = [] {
    for (common::LineLog* log : {&logger::Log, &ssp::logger::Log}) {
      if (std::string error = log->Reopen(); !error.empty()) common::Out(error);
    }
  };
  // Ad requests cannot be served without the catalogue; ClickHouse being
  // down only loses rows, so it does not make the node unready.
  control.admin.unready_reason = []() -> boost::asio::awaitable<std::string> {
    net::RedisCommand ping{"PING"};
    const net::RedisResult result = co_await redisclient::Access().Command(std::move(ping));
    if (!result.ok()) co_return std::string("redis not answering");
    co_return analytics::clickConnect::LogWritable() ? std::string() : std::string("event log not writable");
  };
  switch (net::ServeHttps(listeners, routes, LimitsFrom(settings), control)) {
    case net::StopOutcome::kDrained:
      return 0;
    case net::StopOutcome::kCut:
      return 1;
    case net::StopOutcome::kFailed:
      break;
  }
  common::Err("listener stopped");
  return 1;
}

}  // namespace router
