#include "router/router.h"

#include <cstdlib>

#include "common/console.h"
#include "configuration/configuration.h"
#include "handler/delivery.h"
#include "handler/tracking.h"
#include "net/http_server.h"

namespace router {
namespace {

constexpr std::string_view kDefaultToken = "loaderio-c3d8e17f05a9b2d6e4f10a7c9b3e5d82";

boost::asio::awaitable<void> validataion(const net::RequestPtr&, net::HttpResponse& response) {
  response.body = VerificationToken();
  co_return;
}

}  // namespace

std::string VerificationToken() { return configuration::GetOr("loaderio_token", kDefaultToken); }

net::Router BuildRoutes() {
  net::Router routes;
  routes.Add("/", "GET", handler::Home);
  routes.Add("/AdAsync", "GET", handler::AdAsync);
  routes.Add("/" + VerificationToken() + ".txt", "GET", validataion);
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
  return routes;
}

void SetUpHandler() {
  const net::Router routes = BuildRoutes();
  const net::TlsFiles tls{configuration::Get("key_CertFile"), configuration::Get("key_KeyFile")};
  const std::string error =
      net::ServeHttps(configuration::Get("app_port"), tls, routes, net::ServerLimits::FromSettings());
  common::Err(error);
}

}  // namespace router
