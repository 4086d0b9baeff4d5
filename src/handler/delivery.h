#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "net/http_types.h"

// Handlers of the delivery routes: each runs its flow, then sets the
// cross-origin headers and the content type, then writes the body with 200.
namespace handler {

boost::asio::awaitable<void> Home(const net::RequestPtr& request, net::HttpResponse& response);
boost::asio::awaitable<void> AdAsync(const net::RequestPtr& request, net::HttpResponse& response);
boost::asio::awaitable<void> VastGen(const net::RequestPtr& request, net::HttpResponse& response);
boost::asio::awaitable<void> Adapter(const net::RequestPtr& request, net::HttpResponse& response);
boost::asio::awaitable<void> VideoVast(const net::RequestPtr& request, net::HttpResponse& response);
boost::asio::awaitable<void> Tptres(const net::RequestPtr& request, net::HttpResponse& response);
boost::asio::awaitable<void> Usersync(const net::RequestPtr& request, net::HttpResponse& response);

// The page runtime's script, for a year in any cache: its path changes with
// its content.
boost::asio::awaitable<void> PageRuntime(const net::RequestPtr& request, net::HttpResponse& response);

// The markup of the outside ad server's fixed tag for `placement`, loading
// `library`.
std::string TptresMarkup(std::string_view placement, std::string_view library);

// The Set-Cookie value of the user-sync cookie "b_id" holding `uid` for
// `domain`, expiring 365 days after `now_unix` (seconds).
std::string UserSyncCookie(std::string_view uid, long long now_unix, std::string_view domain);

}  // namespace handler
