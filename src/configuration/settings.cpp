#include "configuration/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "common/number.h"
#include "common/quote.h"
#include "common/url.h"

namespace configuration {
namespace {

bool IsPort(std::string_view text) {
  const common::ParsedInt parsed = common::ParseInt(text);
  return parsed.error.empty() && parsed.value >= 1 && parsed.value <= 65535 && text.front() != '+';
}

// "host:port" or "[v6]:port" (a host name or an address), surrounding
// spaces allowed.
std::optional<RedisEndpoint> ParseEndpoint(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets
  }
  const auto host_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_' || c == ':';
  };
  if (host.empty() || !std::all_of(host.begin(), host.end(), host_char) || !IsPort(port)) return std::nullopt;
  return RedisEndpoint{std::string(host), std::string(port)};
}

// Reads variables into fields, keeping the field's default for an unset or
// empty variable, and remembers the first invalid value.
class Reader {
 public:
  explicit Reader(const Lookup& lookup) : lookup_(lookup) {}

  void Text(std::string_view key, std::string& field) {
    if (auto value = Value(key)) field = std::move(*value);
    Record(key, field);
  }

  void Positive(std::string_view key, long& field) {
    if (auto value = Value(key)) {
      const common::ParsedInt parsed = common::ParseInt(*value);
      if (!parsed.error.empty() || parsed.value <= 0) {
        Fail(key, *value, "a positive integer");
      } else {
        field = static_cast<long>(parsed.value);
      }
    }
    Record(key, std::to_string(field));
  }

  // Recorded like the others, so that the key is known to the file's check.
  void NonNegative(std::string_view key, long& field) {
    if (auto value = Value(key)) {
      const common::ParsedInt parsed = common::ParseInt(*value);
      if (!parsed.error.empty() || parsed.value < 0) {
        Fail(key, *value, "a non-negative integer");
      } else {
        field = static_cast<long>(parsed.value);
      }
    }
    Record(key, std::to_string(field));
  }

  void Port(std::string_view key, std::string& field) {
    if (auto value = Value(key)) {
      if (!IsPort(*value)) {
        Fail(key, *value, "a port number (1-65535)");
      } else {
        field = std::move(*value);
      }
    }
    Record(key, field);
  }

  void Url(std::string_view key, std::string& field) {
    if (auto value = Value(key)) {
      const auto parts = common::ParseUrl(*value);
      if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty()) {
        Fail(key, *value, "an absolute http or https URL");
      } else {
        field = std::move(*value);
      }
    }
    Record(key, field);
  }

  void OneOf(std::string_view key, std::string& field, std::initializer_list<std::string_view> allowed) {
    if (auto value = Value(key)) {
      if (std::find(allowed.begin(), allowed.end(), *value) == allowed.end()) {
        std::string names;
        for (std::string_view name : allowed)
          names += (names.empty() ? "\"" : " or \"") + std::string(name) + "\"";
        Fail(key, *value, names);
      } else {
        field = std::move(*value);
      }
    }
    Record(key, field);
  }

  void Scheme(std::string_view key, std::string& field) {
    if (auto value = Value(key)) {
      if (*value != "http://" && *value != "https://") {
        Fail(key, *value, "\"http://\" or \"https://\"");
      } else {
        field = std::move(*value);
      }
    }
    Record(key, field);
  }

  void Endpoint(std::string_view key, std::optional<RedisEndpoint>& field) {
    if (auto value = Value(key)) {
      field = ParseEndpoint(*value);
      if (!field) Fail(key, *value, "a host:port address");
    }
    Record(key, field ? EndpointText(*field) : std::string());
  }

  // "host:port,host:port": every item an address, none named twice (a
  // repeated server would silently take a larger share of the sources).
  void EndpointList(std::string_view key, std::vector<RedisEndpoint>& field) {
    if (auto value = Value(key)) {
      std::vector<RedisEndpoint> list;
      std::string_view rest = *value;
      bool valid = true;
      while (true) {
        const std::size_t comma = rest.find(',');
        std::optional<RedisEndpoint> endpoint = ParseEndpoint(rest.substr(0, comma));
        if (!endpoint || std::find(list.begin(), list.end(), *endpoint) != list.end()) {
          Fail(key, *value, "a comma-separated list of distinct host:port addresses");
          valid = false;
          break;
        }
        list.push_back(std::move(*endpoint));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      if (valid) field = std::move(list);
    }
    std::string text;
    for (const auto& endpoint : field) text += (text.empty() ? "" : ",") + EndpointText(endpoint);
    Record(key, text);
  }

  // "a,b,c": items kept as written (surrounding spaces removed), none empty;
  // each must pass `valid`, which says what it expected.
  void List(std::string_view key, std::vector<std::string>& field,
            bool (*valid)(std::string_view item), std::string_view expected) {
    if (auto value = Value(key)) {
      std::vector<std::string> list;
      std::string_view rest = *value;
      bool ok = true;
      while (ok) {
        const std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        ok = valid(item);
        list.emplace_back(item);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      if (ok) {
        field = std::move(list);
      } else {
        Fail(key, IsSecret(key) ? std::string_view("********") : std::string_view(*value), expected);
      }
    }
    std::string text;
    for (const auto& item : field) text += (text.empty() ? "" : ",") + item;
    Record(key, text);
  }

  // A path of this server ("/..." but not "//...") or an absolute web URL.
  void Redirect(std::string_view key, std::string& field) {
    if (auto value = Value(key)) {
      const bool local = value->front() == '/' && (value->size() == 1 || ((*value)[1] != '/' && (*value)[1] != '\\'));
      if (!local && !common::IsWebUrl(*value)) {
        Fail(key, *value, "a path of this server or an absolute http(s) URL");
      } else {
        field = std::move(*value);
      }
    }
    Record(key, field);
  }

  void Flag(std::string_view key, bool& field) {
    if (auto value = Value(key)) {
      if (*value != "true" && *value != "false") {
        Fail(key, *value, "\"true\" or \"false\"");
      } else {
        field = *value == "true";
      }
    }
    Record(key, field ? "true" : "false");
  }

  // Every bad value, one line each, in the order the keys are read.
  std::string TakeError() { return std::move(error_); }
  std::vector<SettingValue> TakeValues() { return std::move(values_); }

 private:
  static std::string EndpointText(const RedisEndpoint& e) {
    return e.host.find(':') != std::string::npos ? "[" + e.host + "]:" + e.port : e.host + ":" + e.port;
  }

  void Record(std::string_view key, std::string text) {
    values_.push_back({std::string(key), std::move(text)});
  }

  std::optional<std::string> Value(std::string_view key) {
    auto value = lookup_(key);
    if (!value || value->empty()) return std::nullopt;
    return value;
  }

  void Fail(std::string_view key, std::string_view value, std::string_view expected) {
    if (!error_.empty()) error_ += '\n';
    error_ +=
        "setting " + std::string(key) + ": " + common::QuoteText(value) + " is not " + std::string(expected);
  }

  const Lookup& lookup_;
  std::string error_;
  std::vector<SettingValue> values_;
};

bool IsSigningKey(std::string_view key) { return key.size() >= 16; }

// "scheme://host[:port]" exactly, as browsers send Origin.
bool IsOriginText(std::string_view text) {
  const auto origin = common::Origin(text);
  return origin && *origin == text && (text.starts_with("https://") || text.starts_with("http://"));
}

std::string DefaultWorkspaceRoot(const Lookup& lookup) {
  const auto home = lookup("HOME");
  return (home ? *home : std::string()) + "/tovira";
}

Settings& Storage() {
  static Settings settings;
  return settings;
}

}  // namespace

SettingsResult ParseSettings(const Lookup& lookup) {
  Settings s;
  Reader r(lookup);
  r.Text("app_port", s.app_port);
  r.Text("key_CertFile", s.key_CertFile);
  r.Text("key_KeyFile", s.key_KeyFile);
  r.Positive("app_threads", s.app_threads);
  r.Positive("http_handshake_timeout_ms", s.http_handshake_timeout_ms);
  r.Positive("http_read_timeout_ms", s.http_read_timeout_ms);
  r.Positive("http_write_timeout_ms", s.http_write_timeout_ms);
  r.Positive("http_max_header_bytes", s.http_max_header_bytes);
  r.Positive("http_max_body_bytes", s.http_max_body_bytes);
  r.Positive("http_max_connections", s.http_max_connections);
  r.NonNegative("shutdown_delay_ms", s.shutdown_delay_ms);
  r.Positive("shutdown_drain_ms", s.shutdown_drain_ms);
  r.Positive("tls_ticket_rotation_s", s.tls_ticket_rotation_s);
  r.Text("tls_groups", s.tls_groups);
  r.Text("admin_addr", s.admin_addr);

  s.tovira_home = DefaultWorkspaceRoot(lookup);
  // Not a setting of ours: neither listed nor checked as one.
  if (auto socket = lookup("NOTIFY_SOCKET")) s.notify_socket = std::move(*socket);
  r.Text("TOVIRA_HOME", s.tovira_home);
  r.Text("log_path", s.log_path);

  r.Text("redis_host", s.redis_host);
  r.Port("redis_port", s.redis_port);
  r.Text("redis_password", s.redis_password);
  r.Positive("redis_pool_size", s.redis_pool_size);
  r.Positive("redis_connect_timeout_ms", s.redis_connect_timeout_ms);
  r.Positive("redis_timeout_ms", s.redis_timeout_ms);
  r.Flag("catalogue_cache", s.catalogue_cache);
  r.Positive("catalogue_cache_bytes", s.catalogue_cache_bytes);
  r.Endpoint("redis_catalogue_addr", s.redis_catalogue);
  r.EndpointList("redis_capping_addrs", s.redis_capping);

  r.Text("click_host", s.click_host);
  r.Port("click_port", s.click_port);
  r.Text("clickDb_name", s.clickDb_name);
  r.Text("click_user", s.click_user);
  r.Text("click_pass", s.click_pass);
  r.Positive("click_connect_timeout_ms", s.click_connect_timeout_ms);
  r.Positive("click_timeout_ms", s.click_timeout_ms);
  r.Positive("click_queue_limit", s.click_queue_limit);
  r.Positive("click_queue_limit_bytes", s.click_queue_limit_bytes);
  r.Positive("click_reconnect_max_ms", s.click_reconnect_max_ms);
  r.Text("spool_dir", s.spool_dir);
  r.Positive("spool_sync_ms", s.spool_sync_ms);
  r.Positive("spool_max_bytes", s.spool_max_bytes);

  r.Text("geommdb_filepath", s.geommdb_filepath);

  r.Scheme("webpath_protocol", s.webpath_protocol);
  r.Text("webpath_delivery", s.webpath_delivery);
  r.Text("webpath_images", s.webpath_images);
  r.Text("webpath_image", s.webpath_image);
  r.Url("file_commonpath", s.file_commonpath);
  r.Url("library_path", s.library_path);
  r.Url("player_path", s.player_path);
  r.Url("video_source", s.video_source);
  r.Url("ssp_mainpath", s.ssp_mainpath);
  r.Url("script_viewability", s.script_viewability);
  r.Url("script_jquery", s.script_jquery);
  r.Url("script_gpt", s.script_gpt);
  r.Url("video_placeholder", s.video_placeholder);
  r.Text("vast_adsystem", s.vast_adsystem);
  r.Text("adapter_adomain", s.adapter_adomain);
  r.Positive("adapter_vast_timeout_ms", s.adapter_vast_timeout_ms);
  r.OneOf("privacy_rule", s.privacy_rule, {"strict", "signals"});
  r.NonNegative("privacy_tcf_vendor_id", s.privacy_tcf_vendor_id);

  r.Positive("ssp_timeout_ms", s.ssp_timeout_ms);
  r.Positive("ssp_max_timeout_ms", s.ssp_max_timeout_ms);
  r.Positive("ssp_deadline_margin_ms", s.ssp_deadline_margin_ms);
  r.Positive("ssp_network_margin_ms", s.ssp_network_margin_ms);
  r.Positive("ssp_min_tmax_ms", s.ssp_min_tmax_ms);
  r.Text("ssp_ca_file", s.ssp_ca_file);
  r.Positive("http_client_max_body_bytes", s.http_client_max_body_bytes);
  r.Flag("log_debug", s.log_debug);

  r.List("tracking_keys", s.tracking_keys, IsSigningKey, "a comma-separated list of keys of 16 bytes or more");
  r.Positive("tracking_url_lifetime_s", s.tracking_url_lifetime_s);
  r.Positive("tracking_max_price", s.tracking_max_price);
  r.Positive("rtb_log_max_body_bytes", s.rtb_log_max_body_bytes);
  r.Redirect("click_default_url", s.click_default_url);
  r.List("cors_allowed_origins", s.cors_allowed_origins, IsOriginText,
         "a comma-separated list of origins (scheme://host[:port])");

  r.Text("loaderio_token", s.loaderio_token);
  r.Text("cookie_domain", s.cookie_domain);
  r.Text("tptres_placement", s.tptres_placement);
  r.Url("tptres_library", s.tptres_library);
  return SettingsResult{std::move(s), r.TakeError(), r.TakeValues()};
}

const std::vector<std::string>& KnownKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> names;
    for (auto& value : ParseSettings([](std::string_view) { return std::optional<std::string>(); }).values) {
      names.push_back(std::move(value.key));
    }
    return names;
  }();
  return keys;
}

bool IsSecret(std::string_view key) {
  return key == "redis_password" || key == "click_pass" || key == "tracking_keys";
}

SettingsResult LoadSettings() {
  return ParseSettings([](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

void Install(Settings settings) { Storage() = std::move(settings); }

const Settings& Current() { return Storage(); }

}  // namespace configuration
