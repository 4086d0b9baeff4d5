#pragma once

#include <boost/asio/awaitable.hpp>

#include "net/http_types.h"

// Handlers of the tracking endpoints: each reads its query keys, records one
// row and answers 200 with no body (clicks may redirect).
namespace handler {

boost::asio::awaitable<void> Request_Count(const net::RequestPtr& request, net::HttpResponse& response);
boost::asio::awaitable<void> Response_Count(const net::RequestPtr& request, net::HttpResponse& response);
boost::asio::awaitable<void> Win_Count(const net::RequestPtr& request, net::HttpResponse& response);
boost::asio::awaitable<void> AdViewImp(const net::RequestPtr& request, net::HttpResponse& response);
boost::asio::awaitable<void> Event_Tracking(const net::RequestPtr& request, net::HttpResponse& response);
boost::asio::awaitable<void> AdClick(const net::RequestPtr& request, net::HttpResponse& response);
boost::asio::awaitable<void> TrackAdRequest(const net::RequestPtr& request, net::HttpResponse& response);
boost::asio::awaitable<void> RtbRequest(const net::RequestPtr& request, net::HttpResponse& response);
boost::asio::awaitable<void> AdImp(const net::RequestPtr& request, net::HttpResponse& response);
boost::asio::awaitable<void> RtbResponse(const net::RequestPtr& request, net::HttpResponse& response);

}  // namespace handler
