#include "configuration/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using configuration::ParseSettings;
using configuration::SettingsResult;

SettingsResult Parse(std::map<std::string, std::string> values) {
  return ParseSettings([&values](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  });
}

TEST(Settings, UnsetOrEmptyKeepsTheDefault) {
  const SettingsResult none = Parse({{"HOME", "/home/op"}});
  ASSERT_TRUE(none.ok()) << none.error;
  EXPECT_EQ(none.settings.http_read_timeout_ms, 10000);
  EXPECT_EQ(none.settings.app_threads, 0);
  EXPECT_EQ(none.settings.cookie_domain, ".tovira.com");
  EXPECT_EQ(none.settings.loaderio_token, "loaderio-c3d8e17f05a9b2d6e4f10a7c9b3e5d82");
  EXPECT_EQ(none.settings.tovira_home, "/home/op/tovira");

  const SettingsResult empty = Parse({{"app_threads", ""}, {"cookie_domain", ""}, {"redis_port", ""}});
  ASSERT_TRUE(empty.ok()) << empty.error;
  EXPECT_EQ(empty.settings.app_threads, 0);
  EXPECT_EQ(empty.settings.cookie_domain, ".tovira.com");
}

TEST(Settings, ValuesAreRead) {
  const SettingsResult r = Parse({{"app_threads", "3"},
                                  {"redis_port", "6380"},
                                  {"click_queue_limit", "+20"},
                                  {"file_commonpath", "https://ads.example:8443/"},
                                  {"webpath_protocol", "http://"},
                                  {"TOVIRA_HOME", "/srv/tovira"},
                                  {"click_pass", "s3cret"}});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.settings.app_threads, 3);
  EXPECT_EQ(r.settings.redis_port, "6380");
  EXPECT_EQ(r.settings.click_queue_limit, 20);
  EXPECT_EQ(r.settings.file_commonpath, "https://ads.example:8443/");
  EXPECT_EQ(r.settings.webpath_protocol, "http://");
  EXPECT_EQ(r.settings.tovira_home, "/srv/tovira");
  EXPECT_EQ(r.settings.click_pass, "s3cret");
}

TEST(Settings, AnInvalidValueIsAnErrorNamingItsKey) {
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"app_threads", "0"},
      {"http_read_timeout_ms", "-5"},
      {"http_max_body_bytes", "1e6"},
      {"redis_timeout_ms", "10 "},
      {"click_queue_limit", "99999999999999999999"},
      {"redis_port", "0"},
      {"redis_port", "65536"},
      {"click_port", "nine"},
      {"file_commonpath", "//ads.example/"},
      {"script_viewability", "ftp://cdn.example/v.js"},
      {"ssp_mainpath", "not a url"},
      {"webpath_protocol", "https"},
  };
  for (const auto& c : cases) {
    const SettingsResult r = Parse({{c.key, c.value}});
    EXPECT_FALSE(r.ok()) << c.key << "=" << c.value;
    EXPECT_EQ(r.error.rfind(std::string("setting ") + c.key + ": ", 0), 0u) << r.error;
  }
}

TEST(Settings, EveryBadKeyIsReportedOnItsOwnLine) {
  const SettingsResult r = Parse({{"click_port", "x"}, {"app_threads", "y"}});
  EXPECT_EQ(r.error,
            "setting app_threads: \"y\" is not a positive integer\n"
            "setting click_port: \"x\" is not a port number (1-65535)");
}

TEST(Settings, EffectiveValuesNameEverySettingOnce) {
  const SettingsResult r = Parse({{"HOME", "/home/op"},
                                  {"redis_timeout_ms", "250"},
                                  {"redis_password", "pw"},
                                  {"redis_capping_addrs", "10.0.0.1:6379, [::1]:6380"},
                                  {"catalogue_cache", "false"}});
  ASSERT_TRUE(r.ok()) << r.error;
  std::map<std::string, std::string> values;
  for (const auto& v : r.values) EXPECT_TRUE(values.emplace(v.key, v.text).second) << v.key;
  EXPECT_EQ(values.size(), configuration::KnownKeys().size());
  EXPECT_EQ(values["redis_timeout_ms"], "250");
  EXPECT_EQ(values["redis_connect_timeout_ms"], "1000");
  EXPECT_EQ(values["redis_capping_addrs"], "10.0.0.1:6379,[::1]:6380");
  EXPECT_EQ(values["catalogue_cache"], "false");
  EXPECT_EQ(values["TOVIRA_HOME"], "/home/op/tovira");
  EXPECT_EQ(values["admin_addr"], r.settings.admin_addr);
  EXPECT_FALSE(values.contains("HOME"));  // the default's source, not a setting
  EXPECT_TRUE(configuration::IsSecret("redis_password"));
  EXPECT_TRUE(configuration::IsSecret("click_pass"));
  EXPECT_FALSE(configuration::IsSecret("redis_port"));
}

}  // namespace
