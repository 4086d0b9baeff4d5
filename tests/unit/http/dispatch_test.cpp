/*
 * Runs one request through Dispatch on a private I/O context and checks what the client gets when
 * the handler throws. The handler first fills in a header and a body, so the test also shows that
 * partial output is discarded.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>

#include "common/console.h"
#include "net/route_table.h"

namespace {

net::HttpResponse Answer(const net::RouteTable& router, const std::string& path) {
  boost::asio::io_context ioc;
  auto request = std::make_shared<net::HttpRequest>();
  request->method = "GET";
  request->target = path;
  request->path = path;
  // Dispatch holds the pointer by reference: it must outlive the run.
  const net::RequestPtr held = request;
  net::HttpResponse response;
  boost::asio::co_spawn(ioc, net::Dispatch(router, held, response), boost::asio::detached);
  // Returns when the coroutine has finished, so the response is complete before it is returned.
  ioc.run();
  return response;
}

// The co_return is never reached, but it makes this a coroutine, so the exception is raised when
// the handler is awaited rather than when it is called.
boost::asio::awaitable<void> Throwing(const net::RequestPtr&, net::HttpResponse& response) {
  response.Set("Content-Type", "text/html; charset=utf-8");
  response.body = "half an answer";
  throw std::runtime_error("record vanished mid-request");
  co_return;
}

TEST(Dispatch, HandlerThatThrowsIsAnswered500WithItsErrorPrintedOnce) {
  net::RouteTable router;
  router.Add("/boom", "GET", Throwing);
  testing::internal::CaptureStdout();
  const net::HttpResponse response = Answer(router, "/boom");
  // Flushed while stdout is still captured, so that pending console text is included.
  common::FlushConsole();
  const std::string printed = testing::internal::GetCapturedStdout();

  EXPECT_EQ(response.status, 500u);
  EXPECT_EQ(response.body, "");
  EXPECT_TRUE(response.headers.empty());
  const auto first = printed.find("record vanished mid-request");
  ASSERT_NE(first, std::string::npos) << printed;
  EXPECT_EQ(printed.find("record vanished mid-request", first + 1), std::string::npos) << printed;
}

}  // namespace
