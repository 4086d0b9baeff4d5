#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/http_server_rules.h"
#include "net/route_table.h"

namespace {

TEST(HttpRules, TransferCodings) {
  struct Case {
    std::vector<std::string_view> lines;
    unsigned version;
    unsigned status;
  };
  const Case cases[] = {
      {{}, 11, 0},
      {{"chunked"}, 11, 0},
      {{" Chunked "}, 11, 0},
      {{"chunked", ""}, 11, 0},  // empty list elements are ignored
      {{"chunked"}, 10, 400},
      {{"gzip"}, 11, 400},
      {{"chunked, identity"}, 11, 400},
      {{"chunked", "chunked"}, 11, 400},
      {{"chunked;q=1"}, 11, 400},
      {{"gzip, chunked"}, 11, 501},
      {{"x-custom;level=2", "chunked"}, 11, 501},
      {{"gz/ip, chunked"}, 11, 400},
      {{","}, 11, 400},
  };
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_EQ(net::CheckTransferEncoding(c.lines, c.version, &reason), c.status)
        << (c.lines.empty() ? "(none)" : std::string(c.lines.front())) << " HTTP/" << c.version;
  }
}

TEST(HttpRules, HostValues) {
  for (const char* good :
       {"", "localhost", "ads.example:8443", "[::1]:443", "192.0.2.1", "xn--bcher-kva.example"}) {
    EXPECT_TRUE(net::ValidHostHeader(good)) << good;
  }
  for (const char* bad : {"a b", "user@host", "host:80x", "a/b", "[::1", "host?x", "host#f"}) {
    EXPECT_FALSE(net::ValidHostHeader(bad)) << bad;
  }
}

TEST(HttpRules, TargetsComeOutInOriginFormDecoded) {
  net::RequestHead head;
  head.method = "GET";
  head.host = {"localhost"};
  head.target = "https://Ads.Example:8443/Ad%41sync?a=%2F#frag";
  auto check = net::CheckRequestHead(head);
  ASSERT_EQ(check.status, 0u) << check.reason;
  EXPECT_EQ(check.target.form, net::RequestTarget::Form::kAbsolute);
  EXPECT_EQ(check.target.path, "/AdAsync");
  EXPECT_EQ(check.target.raw_query, "a=%2F");
  EXPECT_EQ(check.target.origin_form, "/Ad%41sync?a=%2F");
  EXPECT_EQ(check.target.authority, "Ads.Example:8443");

  for (const char* bad : {"/a%2Fb", "/a%2fb", "/%00", "/%0a", "/%4", "/%gg", "relative", "ftp://h/", "*"}) {
    head.target = bad;
    EXPECT_EQ(net::CheckRequestHead(head).status, 400u) << bad;
  }
  head.method = "OPTIONS";
  head.target = "*";
  EXPECT_EQ(net::CheckRequestHead(head).target.form, net::RequestTarget::Form::kAsterisk);

  head.target = "/";
  head.host.clear();
  EXPECT_EQ(net::CheckRequestHead(head).status, 400u);
  head.version = 10;
  EXPECT_EQ(net::CheckRequestHead(head).status, 0u);
  head.expect = {"100-continue"};
  EXPECT_FALSE(net::CheckRequestHead(head).expect_continue);  // HTTP/1.0 clients do not wait for it
  head.version = 11;
  head.host = {"localhost"};
  EXPECT_TRUE(net::CheckRequestHead(head).expect_continue);
}

TEST(HttpRules, DateIsImfFixdate) {
  using namespace std::chrono;
  EXPECT_EQ(net::HttpDate(system_clock::time_point(seconds(784111777))), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(net::HttpDate(system_clock::time_point(seconds(0))), "Thu, 01 Jan 1970 00:00:00 GMT");
}

boost::asio::awaitable<void> Nothing(const net::RequestPtr&, net::HttpResponse&) { co_return; }

TEST(RouteTable, AllowListsThePathsMethodsAndTheServers) {
  net::RouteTable routes;
  routes.Add("/a", "GET", Nothing);
  routes.Add("/b", "POST", Nothing);
  routes.Add("/c", "GET", Nothing);
  const auto wrong = routes.Find("DELETE", "/b", "");
  EXPECT_EQ(wrong.outcome, net::RouteTable::Outcome::kMethodNotAllowed);
  EXPECT_EQ(wrong.allow, "POST");
  const auto server = routes.Find("OPTIONS", "*", "");
  EXPECT_EQ(server.outcome, net::RouteTable::Outcome::kServerOptions);
  EXPECT_EQ(server.allow, "GET, POST");
  // A decoded path is escaped again where it stands in a Location.
  const auto moved = routes.Find("GET", "//x y/%?#\\/", "q=1");
  EXPECT_EQ(moved.outcome, net::RouteTable::Outcome::kRedirect);
  EXPECT_EQ(moved.location, "/x%20y/%25%3F%23%5C/?q=1");
}

}  // namespace
