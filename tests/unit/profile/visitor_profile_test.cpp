#include "addelivery/globalvariaables/visitor_profile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "addelivery/structure/tovira_output.h"
#include "common/console.h"
#include "configuration/settings.h"
#include "support/console_text.h"

namespace addelivery::globalvariaables {
namespace {

using namespace std::string_literals;

const char kDesktopChrome[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

net::HttpRequest Request(net::HeaderList headers, std::string remote, std::string target = "/AdAsync") {
  net::HttpRequest r;
  r.method = "GET";
  r.target = std::move(target);
  const auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  r.raw_query = q == std::string::npos ? "" : r.target.substr(q + 1);
  r.query = common::Query::Parse(r.raw_query);
  r.headers = std::move(headers);
  r.remote_address = std::move(remote);
  return r;
}

// The settings the profile reads.
class ProfileTest : public testing::Test {
 protected:
  void SetUp() override {
    settings_.geommdb_filepath = TOVIRA_DEV_GEOIP_DB;
    settings_.webpath_protocol = "https://";
  }

  structure::GlobalVariables Build(net::HttpRequest request) const {
    structure::GlobalVariables out;
    SetAllGrobalVariables(std::make_shared<const net::HttpRequest>(std::move(request)), settings_, out);
    return out;
  }

  configuration::Settings settings_;
};

TEST(GetIpTest, HeadersAndRemoteAddressInOrder) {
  struct Case {
    const char* name;
    net::HeaderList headers;
    const char* remote;
    const char* want;
  };
  const Case cases[] = {
      {"real ip wins",
       {{"X-Forwarded-For", "203.0.113.9"}, {"X-Real-IP", "198.51.100.1"}},
       "192.0.2.1:5",
       "198.51.100.1"},
      {"header names ignore case", {{"x-real-ip", "2001:db8:1::7"}}, "192.0.2.1:5", "2001:db8:1::7"},
      {"mapped address", {{"X-REAL-IP", "::ffff:198.51.100.1"}}, "192.0.2.1:5", "::ffff:198.51.100.1"},
      {"real ip must be whole",
       {{"X-Real-IP", "198.51.100.1:80"}, {"X-Forwarded-For", "203.0.113.9"}},
       "192.0.2.1:5",
       "203.0.113.9"},
      {"real ip not trimmed", {{"X-Real-IP", "198.51.100.1 "}}, "192.0.2.1:5", "192.0.2.1"},
      {"real ip with a NUL", {{"X-Real-IP", "198.51.100.1\0.evil"s}}, "192.0.2.1:5", "192.0.2.1"},
      {"leading zero octet", {{"X-Real-IP", "198.051.100.1"}}, "192.0.2.1:5", "192.0.2.1"},
      {"only the first real ip header counts",
       {{"X-Real-IP", "unknown"}, {"X-Real-IP", "198.51.100.1"}},
       "192.0.2.1:5",
       "192.0.2.1"},
      {"first forwarded piece",
       {{"X-Forwarded-For", "203.0.113.9,198.51.100.7"}},
       "192.0.2.1:5",
       "203.0.113.9"},
      {"later forwarded piece", {{"X-Forwarded-For", "unknown,198.51.100.7"}}, "192.0.2.1:5", "198.51.100.7"},
      {"blank after comma", {{"X-Forwarded-For", "unknown, 198.51.100.7"}}, "192.0.2.1:5", "192.0.2.1"},
      {"first of a spaced list",
       {{"X-Forwarded-For", "203.0.113.9, 198.51.100.7"}},
       "192.0.2.1:5",
       "203.0.113.9"},
      {"forwarded v6", {{"X-Forwarded-For", ",,2001:db8:2::1"}}, "192.0.2.1:5", "2001:db8:2::1"},
      {"forwarded zone", {{"X-Forwarded-For", "fe80::1%eth0"}}, "192.0.2.1:5", "192.0.2.1"},
      {"only commas", {{"X-Forwarded-For", ",,,"}}, "192.0.2.1:5", "192.0.2.1"},
      {"remote v4", {}, "192.0.2.1:5", "192.0.2.1"},
      {"remote v6", {}, "[2001:db8:1::9]:443", "2001:db8:1::9"},
      {"remote without port", {}, "2001:db8:1::9", "2001:db8:1::9"},
      {"remote with zone", {}, "[fe80::1%eth0]:443", ""},
      {"remote garbage", {}, "[::1", ""},
      {"remote host name", {}, "localhost:80", ""},
      {"nothing", {}, "", ""},
  };
  for (const Case& c : cases) {
    const net::HttpRequest r = Request(c.headers, c.remote);
    const IpResult got = getIP(r);
    EXPECT_EQ(got.ip, c.want) << c.name;
    EXPECT_EQ(got.error, *c.want ? "" : "No valid ip found") << c.name;
  }
}

TEST(GetIpTest, EnormousForwardedListIsWalkedOnce) {
  std::string forwarded;
  for (int i = 0; i < 200000; ++i) forwarded += "unknown,";
  forwarded += "198.51.100.7";
  EXPECT_EQ(getIP(Request({{"X-Forwarded-For", forwarded}}, "192.0.2.1:5")).ip, "198.51.100.7");
  const std::string huge(1 << 20, '1');
  EXPECT_EQ(getIP(Request({{"X-Real-IP", huge}, {"X-Forwarded-For", huge}}, "192.0.2.1:5")).ip, "192.0.2.1");
}

TEST(ParserUrlTest, HostnameWithoutPort) {
  const std::pair<const char*, const char*> table[] = {
      {"https://ads.example.com:8443/AdAsync?tagid=1", "ads.example.com"},
      {"https://ads.example.com/AdAsync", "ads.example.com"},
      {"http://ads.example.com:/x", "ads.example.com"},
      {"https://[2001:db8::1]:8443/x", "2001:db8::1"},
      {"https://[2001:db8::1]/x", "2001:db8::1"},
      {"https://198.51.100.7:443", "198.51.100.7"},
      {"/AdAsync?tagid=1", ""},
      {"", ""},
      {"https://exa mple.com/", ""},
      {"https://ads.example.com:port/", ""},
  };
  for (const auto& [url, host] : table) EXPECT_EQ(parserURL(url, "Hostname"), host) << url;
  EXPECT_EQ(parserURL("https://ads.example.com/", "Scheme"), "");
  EXPECT_EQ(parserURL("https://ads.example.com/", "hostname"), "");
}

TEST_F(ProfileTest, BuildsTheWholeProfile) {
  const std::string target =
      "/AdAsync?tagid=7&bnname=Samsung+Galaxy+S21&loc=https%3A%2F%2Fpub.example%2Fpage%3Fa%3D1";
  auto request =
      std::make_shared<const net::HttpRequest>(Request({{"Host", "ads.example.com:8443"},
                                                        {"User-Agent", kDesktopChrome},
                                                        {"Referer", "https://pub.example/page?a=1"},
                                                        {"X-Real-IP", "81.2.69.170"}},
                                                       "192.0.2.1:40000", target));
  structure::GlobalVariables g;
  g.City = "left over from an earlier build";
  SetAllGrobalVariables(request, settings_, g);

  EXPECT_EQ(g.R, request);
  EXPECT_EQ(g.Ip_address, "81.2.69.170");
  EXPECT_EQ(g.Latitude, "51.51");
  EXPECT_EQ(g.Longitude, "-0.09");
  EXPECT_EQ(g.Country_code, "GB");
  EXPECT_EQ(g.Country_name, "United Kingdom");
  EXPECT_EQ(g.Subdivision_two, "WBK");
  EXPECT_EQ(g.Continent, "EU");
  EXPECT_EQ(g.City, "London");
  EXPECT_EQ(g.Timezone, "Europe/London");
  EXPECT_EQ(g.Useragent, kDesktopChrome);
  EXPECT_EQ(g.DeviceName, "Samsung");
  EXPECT_EQ(g.DeviceModel, "Galaxy S21");
  EXPECT_EQ(g.DeviceType, "Computer");
  EXPECT_EQ(g.Environment, "1");
  EXPECT_EQ(g.Os, "Windows");
  EXPECT_EQ(g.Osv, "10.0.0");
  EXPECT_EQ(g.Browser, "Chrome");
  EXPECT_EQ(g.BrowserVersion, "120.0.0");
  EXPECT_EQ(g.PageURL, "https://ads.example.com:8443" + target);
  EXPECT_EQ(g.Hostname, "ads.example.com");
  EXPECT_EQ(g.DomainName, "ads.example.com");
  EXPECT_EQ(g.RefURL, "https://pub.example/page?a=1");
  EXPECT_EQ(g.Source, "https://pub.example/page?a=1");
  for (const std::string* never : {&g.Subdivision_one, &g.Postal_code, &g.UsMetro, &g.Organisation,
                                   &g.ConnectionType, &g.OsShort, &g.Language, &g.Domain, &g.BrowserShort}) {
    EXPECT_EQ(*never, "");
  }
}

TEST_F(ProfileTest, SubdivisionTwoOnlyForExactlyTwo) {
  const std::pair<const char*, const char*> table[] = {
      {"81.2.69.170", "WBK"},  // two
      {"100.64.1.9", ""},      // three
      {"198.51.100.7", ""},    // one
      {"100.64.2.9", ""},      // none
  };
  for (const auto& [ip, second] : table) {
    EXPECT_EQ(Build(Request({{"X-Real-IP", ip}}, "")).Subdivision_two, second) << ip;
  }
}

TEST_F(ProfileTest, RecordWithoutLocationLeavesCoordinatesEmpty) {
  const auto g = Build(Request({}, "100.64.2.9:1"));
  EXPECT_EQ(g.Country_code, "FR");
  EXPECT_EQ(g.Latitude, "");
  EXPECT_EQ(g.Longitude, "");
  EXPECT_EQ(g.City, "");
  EXPECT_EQ(g.Timezone, "");
}

TEST_F(ProfileTest, DeviceNameAndModelFromBnname) {
  const std::tuple<const char*, const char*, const char*> table[] = {
      {"bnname=Apple+iPhone+15+Pro", "Apple", "iPhone 15 Pro"},
      {"bnname=Samsung%20Galaxy%20S21", "Samsung", "Galaxy S21"},
      {"bnname=Pixel", "", ""},
      {"bnname=", "", ""},
      {"other=1", "", ""},
  };
  for (const auto& [query, name, model] : table) {
    const auto g = Build(Request({}, "192.0.2.1:1", "/AdAsync?"s + query));
    EXPECT_EQ(g.DeviceName, name) << query;
    EXPECT_EQ(g.DeviceModel, model) << query;
  }
}

TEST_F(ProfileTest, EnvironmentFollowsTheUserAgentsDevice) {
  const std::pair<const char*, const char*> table[] = {
      {kDesktopChrome, "1"},
      {"Mozilla/5.0 (iPad; CPU OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.6 "
       "Mobile/15E148 Safari/604.1",
       "2"},
      {"Mozilla/5.0 (Linux; Android 13; SM-S908B) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/112.0.0.0 "
       "Mobile "
       "Safari/537.36",
       "2"},
      {"Mozilla/5.0 (PlayStation; PlayStation 5/2.26) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/13.0 "
       "Safari/605.1.15",
       ""},
      {"", ""},
  };
  for (const auto& [ua, env] : table) {
    EXPECT_EQ(Build(Request({{"User-Agent", ua}}, "192.0.2.1:1")).Environment, env) << ua;
  }
  const auto unknown = Build(Request({}, "192.0.2.1:1"));
  EXPECT_EQ(unknown.Browser, "Unknown");
  EXPECT_EQ(unknown.Os, "Unknown");
  EXPECT_EQ(unknown.DeviceType, "Unknown");
  EXPECT_EQ(unknown.Osv, "0.0.0");
  EXPECT_EQ(unknown.BrowserVersion, "0.0.0");
}

TEST_F(ProfileTest, MissingDatabaseIsReportedAndTheRestIsBuilt) {
  settings_.geommdb_filepath = "/nonexistent/tovira/city.mmdb";
  testing::internal::CaptureStdout();
  const auto g =
      Build(Request({{"Host", "ads.example.com"}, {"User-Agent", kDesktopChrome}}, "81.2.69.170:1"));
  EXPECT_EQ(test_support::Messages((common::FlushConsole(), testing::internal::GetCapturedStdout())),
            "open /nonexistent/tovira/city.mmdb: No such file or directory\n");
  EXPECT_EQ(g.Ip_address, "81.2.69.170");
  EXPECT_EQ(g.Country_code, "");
  EXPECT_EQ(g.Latitude, "");
  EXPECT_EQ(g.Environment, "1");
  EXPECT_EQ(g.Hostname, "ads.example.com");
}

TEST_F(ProfileTest, NoUsableAddressMeansNoGeography) {
  const auto g = Build(Request({{"X-Forwarded-For", "unknown, 81.2.69.170"}}, "[fe80::1%eth0]:1"));
  EXPECT_EQ(g.Ip_address, "");
  EXPECT_EQ(g.Country_code, "");
  EXPECT_EQ(g.City, "");
}

TEST_F(ProfileTest, HostilePageAndHeaderValues) {
  // A Host that is not a host leaves Hostname empty; PageURL keeps what came.
  const auto spaced = Build(Request({{"Host", "ads example.com"}}, "192.0.2.1:1", "/AdAsync?x=1"));
  EXPECT_EQ(spaced.PageURL, "https://ads example.com/AdAsync?x=1");
  EXPECT_EQ(spaced.Hostname, "");
  const auto control = Build(Request({{"Host", "ads.example.com\r\nX: y"}}, "192.0.2.1:1"));
  EXPECT_EQ(control.Hostname, "");

  const auto v6 = Build(Request({{"Host", "[2001:db8::1]:8443"}}, "192.0.2.1:1"));
  EXPECT_EQ(v6.PageURL, "https://[2001:db8::1]:8443/AdAsync");
  EXPECT_EQ(v6.Hostname, "2001:db8::1");

  std::string huge_agent = kDesktopChrome;
  huge_agent.append(1 << 20, '\x01');
  const auto big =
      Build(Request({{"User-Agent", huge_agent}, {"Referer", std::string(100000, 'r')}}, "192.0.2.1:1"));
  EXPECT_EQ(big.Browser, "Chrome");
  EXPECT_EQ(big.Useragent.size(), huge_agent.size());
  EXPECT_EQ(big.RefURL.size(), 100000u);

  structure::GlobalVariables none;
  none.City = "stale";
  SetAllGrobalVariables(nullptr, settings_, none);
  EXPECT_EQ(none.R, nullptr);
  EXPECT_EQ(none.City, "");
}

TEST(ToviraOutputTest, FreshContextIsZeroed) {
  // Build over garbage so that a member without an initialiser shows up.
  alignas(structure::ToviraOutput) unsigned char storage[sizeof(structure::ToviraOutput)];
  std::fill(std::begin(storage), std::end(storage), 0xA5);
  auto* out = new (storage) structure::ToviraOutput;
  EXPECT_EQ(out->Priority_Level, 0);
  EXPECT_EQ(out->Priority_Call, 0);
  EXPECT_EQ(out->Priority_Next, 0);
  EXPECT_EQ(out->MultiadWinAdType, 0);
  EXPECT_EQ(out->MultiAdformatPriority, 0);
  EXPECT_EQ(out->PrgrmPrice, 0.0);
  EXPECT_EQ(out->DrtPrice, 0.0);
  EXPECT_EQ(out->R, nullptr);
  for (const bool flag :
       {out->Multiads, out->MarketPlaceAds, out->Internal_ad, out->External_ad, out->MultiAdFormat,
        out->PrebidConnected, out->NextPriority, out->AdDelivered, out->Is_Multiadformat}) {
    EXPECT_FALSE(flag);
  }
  EXPECT_TRUE(out->Html.empty());
  EXPECT_TRUE(out->Drtadsource.empty());
  EXPECT_TRUE(out->ArrayOfCapping.empty());
  EXPECT_TRUE(out->Globalvariable.Environment.empty());
  out->~ToviraOutput();
}

}  // namespace
}  // namespace addelivery::globalvariaables
