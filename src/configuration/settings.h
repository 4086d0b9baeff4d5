#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Every setting of the server, read once at start-up (after configuration.env
// has been copied into the environment, which keeps the variables already
// set) and validated there. Nothing reads the environment afterwards.
//
// A new setting is one field here, one line in ParseSettings and one row in
// the README's table of keys.
namespace configuration {

// One Redis server: "host:port" in a setting ("[v6 address]:port" for IPv6).
struct RedisEndpoint {
  std::string host;
  std::string port;
  bool operator==(const RedisEndpoint&) const = default;
};

struct Settings {
  // HTTPS listener. The listen address is checked when the listener binds it.
  std::string app_port;
  std::string key_CertFile;
  std::string key_KeyFile;
  long app_threads = 0;  // 0: the number of cores
  long http_handshake_timeout_ms = 10000;
  long http_read_timeout_ms = 10000;
  long http_write_timeout_ms = 10000;
  long http_max_header_bytes = 16384;
  long http_max_body_bytes = 1048576;
  long http_max_connections = 10000;
  // On SIGTERM or SIGINT: time for requests in flight and their statistics
  // rows to finish before the process exits.
  long shutdown_delay_ms = 5000;
  long shutdown_drain_ms = 10000;
  // TLS session-ticket keys are replaced this often (with a reload of the
  // certificate and key).
  long tls_ticket_rotation_s = 3600;
  // Key-exchange groups in order of preference, X25519 first as browsers
  // offer it.
  std::string tls_groups = "X25519:P-256:P-384";
  // Plain-HTTP health probes ("/healthz", "/readyz") on their own address,
  // never the public port. Checked when the listener binds it.
  std::string admin_addr = "127.0.0.1:8441";
  // The service manager's notification socket (NOTIFY_SOCKET, set by
  // systemd for a Type=notify unit, not by operators); empty: none.
  std::string notify_socket;

  // Logs below the workspace root.
  std::string tovira_home;  // TOVIRA_HOME, default $HOME/tovira
  std::string log_path;

  // Redis catalogue.
  std::string redis_host;
  std::string redis_port;
  std::string redis_password;  // never printed
  long redis_pool_size = 0;    // 0: one per I/O thread
  long redis_connect_timeout_ms = 1000;
  long redis_timeout_ms = 1000;
  bool catalogue_cache = true;                     // decoded catalogue records kept in memory
  long catalogue_cache_bytes = 64L * 1024 * 1024;  // their memory bound
  // Scale-out: the catalogue read from its own server (a replica of the
  // primary redis_host/redis_port), and capping state spread over several
  // servers by ad source. Unset: redis_host/redis_port for both.
  std::optional<RedisEndpoint> redis_catalogue;  // redis_catalogue_addr
  std::vector<RedisEndpoint> redis_capping;      // redis_capping_addrs

  // ClickHouse analytics store.
  std::string click_host;
  std::string click_port;
  std::string clickDb_name;
  std::string click_user;
  std::string click_pass;  // never printed
  long click_connect_timeout_ms = 3000;
  long click_timeout_ms = 10000;
  long click_queue_limit = 10000;
  long click_queue_limit_bytes = 64L * 1024 * 1024;
  long click_reconnect_max_ms = 5000;
  // Local event log every row goes to first; empty: TOVIRA_HOME/spool.
  std::string spool_dir;
  long spool_sync_ms = 1;  // gathering time of one group write
  long spool_max_bytes = 1024L * 1024 * 1024;

  std::string geommdb_filepath;

  // Addresses of this server, its static files and the scripts its markup
  // loads, as publishers' pages see them.
  std::string webpath_protocol;
  std::string webpath_delivery;
  std::string webpath_images;
  std::string webpath_image;
  std::string file_commonpath;
  std::string library_path;
  std::string player_path;
  std::string video_source;
  std::string ssp_mainpath;
  std::string script_viewability;
  std::string script_jquery;
  std::string script_gpt;
  std::string video_placeholder;
  std::string vast_adsystem;
  std::string adapter_adomain;
  long adapter_vast_timeout_ms = 1000;  // fetching a video win's VAST for an adapter bid

  // Privacy: how requests that do not say whether the GDPR applies are read
  // for publishers whose settings name no rule, and by the user sync
  // ("strict": as applying, "signals": as not); our TCF vendor id (0: none,
  // the storage purpose alone decides).
  std::string privacy_rule = "strict";
  long privacy_tcf_vendor_id = 0;

  // Calls to the SSP service and every other outgoing HTTP call.
  long ssp_timeout_ms = 300;         // an RTB call's budget when the source sets no tmax
  long ssp_max_timeout_ms = 1000;    // never more than this, whatever tmax says
  long ssp_deadline_margin_ms = 10;  // kept back from the budget for the auction itself
  long ssp_network_margin_ms = 30;   // kept back from the time an SSP is told, for the round trip
  long ssp_min_tmax_ms = 50;         // an SSP that would be told less is not called
  std::string ssp_ca_file;           // PEM authorities trusted besides the system store
  long http_client_max_body_bytes = 1048576;
  bool log_debug = false;  // one line per request on each RTB source's outcome

  // Tracking addresses. Keys (comma-separated, each at least 16 bytes) sign
  // every address the server writes; the first signs, all are accepted, so
  // a new key goes first and the old one stays until its addresses expired.
  // None set: a random key of this process (addresses die with it).
  std::vector<std::string> tracking_keys;  // never printed
  long tracking_url_lifetime_s = 21600;    // how long a written address counts
  long tracking_max_price = 1000;          // the highest CPM an event may report
  long rtb_log_max_body_bytes = 65536;     // larger RTB logging bodies are not stored
  // Where an unsigned or forged click is sent: a path of this server or an
  // absolute web address of the platform.
  std::string click_default_url = "/";
  // Origins ("https://www.example.com") whose pages may call with
  // credentials, besides a publisher's own site.
  std::vector<std::string> cors_allowed_origins;

  // Deployment values with a built-in default.
  std::string loaderio_token = "loaderio-c3d8e17f05a9b2d6e4f10a7c9b3e5d82";
  std::string cookie_domain = ".tovira.com";
  std::string tptres_placement = "N1234.567890TOVIRA/B00000000.000000000";
  std::string tptres_library = "https://www.googletagservices.com/dcm/dcmads.js";
};

// One variable's value; nothing when it is unset.
using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

// A setting's effective value as text (its default when unset).
struct SettingValue {
  std::string key;
  std::string text;
};

struct SettingsResult {
  Settings settings;
  std::string error;                 // one line per bad key; empty when all are valid
  std::vector<SettingValue> values;  // every setting, in reading order
  bool ok() const { return error.empty(); }
};

// Reads every setting through `lookup`. An unset or empty variable keeps the
// default; a set one must be valid for its kind (a positive integer, a port,
// an absolute http(s) URL, "http://" or "https://").
SettingsResult ParseSettings(const Lookup& lookup);

// ParseSettings over the process environment.
SettingsResult LoadSettings();

// The names of every setting, in the order of the README's table.
const std::vector<std::string>& KnownKeys();

// Settings whose value is never printed (redis_password, click_pass,
// tracking_keys).
bool IsSecret(std::string_view key);

// The settings of this process: installed by main before anything that reads
// them runs, never changed while requests are served. Tests install their
// own record.
void Install(Settings settings);
const Settings& Current();

}  // namespace configuration
