// Process entry: the start-up steps in their fixed order, then the listener.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "addelivery/fetching/fetching.h"
#include "analytics/clickClient/click_client.h"
#include "analytics/clickConnect/click_connect.h"
#include "analytics/clickConnect/spool.h"
#include "analytics/fetching/impression_data.h"
#include "catalogue/event_sink.h"
#include "common/build_version.h"
#include "common/command_line.h"
#include "common/console.h"
#include "common/random.h"
#include "common/url_signing.h"
#include "configuration/check.h"
#include "configuration/configuration.h"
#include "configuration/settings.h"
#include "configuration/usage.h"
#include "logger/logger.h"
#include "metrics/metrics.h"
#include "net/http_server.h"
#include "net/outgoing_client.h"
#include "net/runtime.h"
#include "redisclient/redisclient.h"
#include "redisclient/roles.h"
#include "router/router.h"
#include "ssp/logger/ssp_logger.h"

namespace {

// Reports every line of `problems` as a fatal record; true when there was any.
bool Fatal(std::string_view problems) {
  if (problems.empty()) return false;
  std::size_t start = 0;
  while (start <= problems.size()) {
    const std::size_t end = std::min(problems.find('\n', start), problems.size());
    common::Err(problems.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

// The signer of every tracking address. Without configured keys the process
// signs with a random key of its own: its addresses work until it stops, and
// the warning says why events stop counting across a restart.
void InstallTrackingSigner(const configuration::Settings& settings) {
  std::vector<std::string> keys = settings.tracking_keys;
  if (keys.empty()) {
    common::Warn("tracking_keys is not set: tracking addresses are signed with a key of this process only");
    keys.push_back(common::RandToken(32));
  }
  common::InstallUrlSigner(common::UrlSigner(
      std::move(keys), std::chrono::seconds(settings.tracking_url_lifetime_s), common::DefaultClock()));
}

}  // namespace

int main(int argc, char** argv) {
  // Spool segments, logs and every other file of the server are its user's
  // alone (directories 0700, files 0600), whatever umask it was started with.
  ::umask(077);
  // A closed stdout pipe or a peer gone mid-write must not end the server:
  // writes report EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  // The informational flags need no configuration.env.
  const common::CommandLine command = common::ParseCommandLine(argc, argv);
  switch (command.action) {
    case common::CommandLineAction::kBadFlag:
      common::PrintErr(command.error + "\nUsage of " + command.program +
                       ": run with --help for the settings\n");
      return 2;
    case common::CommandLineAction::kHelp:
      common::Print(configuration::UsageText(command.program));
      return 0;
    case common::CommandLineAction::kVersion:
      common::Print("tovira-adserver " + std::string(common::BuildVersion()) + "\n");
      return 0;
    case common::CommandLineAction::kRun:
    case common::CommandLineAction::kPrintConfig:
      break;
  }

  // 1. configuration: the file's values under the environment's, read once
  // into the settings record every later step uses, and checked as a whole
  // before anything starts.
  std::string error;
  configuration::Assignments file;
  if (!configuration::LoadEnvFile("configuration.env", &error, &file)) {
    common::Err("Error loading configuration.env file: " + error);
    return 1;
  }
  configuration::SettingsResult loaded = configuration::LoadSettings();
  if (command.action == common::CommandLineAction::kPrintConfig) {
    common::Print(configuration::EffectiveConfiguration(loaded));
    return Fatal(loaded.error) ? 1 : 0;
  }
  std::string problems = loaded.error;
  for (const auto& problem : configuration::CheckSettings(loaded.settings, file)) {
    problems += (problems.empty() ? "" : "\n") + problem;
  }
  if (Fatal(problems)) {
    common::FlushConsole();
    return 1;
  }
  configuration::Install(std::move(loaded.settings));
  const configuration::Settings& settings = configuration::Current();
  InstallTrackingSigner(settings);
  net::SetIoThreads(settings.app_threads);
  metrics::Process().SetVersion(std::string(common::BuildVersion()));

  // 2. application log.
  logger::Init(settings);
  // The certificate, the key and both addresses before anything else opens:
  // a wrong one stops start-up at once, not after the stores' time-outs.
  // Connections that arrive meanwhile wait in the listen queue.
  net::ListenersPtr listeners = router::OpenListeners(settings, &error);
  if (!listeners) {
    common::Err(error);
    common::FlushConsole();
    std::_Exit(1);
  }
  // 3. the Redis access layer's executor; 4., 5. catalogue and analytics
  // stores: open and ping Redis (a failure is logged, not fatal).
  const long pool_size = settings.redis_pool_size > 0 ? settings.redis_pool_size : net::IoThreads();
  const redisclient::RedisRoles redis_roles = redisclient::RolesFrom(settings);
  redisclient::Init(net::IoContext().get_executor(), redis_roles.catalogue,
                    static_cast<std::size_t>(pool_size), redisclient::CacheOptionsFrom(settings));
  redisclient::InitCapping(net::IoContext().get_executor(), redis_roles, static_cast<std::size_t>(pool_size));
  net::RunUntilDone(addelivery::fetching::Initialize());
  net::RunUntilDone(analytics::fetching::Initialize());
  // 6. analytics recorder: connect and ping; a failure is printed, not fatal.
  // Delivery reports its statistics to it. Rows ClickHouse cannot take go to
  // the spool, and what a previous run left there is replayed.
  catalogue::InstallEventSink(analytics::clickClient::DeliveryEventSink());
  analytics::clickConnect::RecorderOptions recorder = analytics::clickConnect::RecorderOptionsFrom(settings);
  recorder.spool = std::make_shared<analytics::clickConnect::spool::Spool>(
      analytics::clickConnect::SpoolOptionsFrom(settings));
  net::RunUntilDone(analytics::clickConnect::Init(net::IoContext().get_executor(), std::move(recorder)));
  // 7. capping store: pings its servers (the catalogue's unless they were
  // set apart).
  net::RunUntilDone(redisclient::InitializeCapping());
  // 8. outgoing HTTP client (bid requests, VAST documents): an unreadable
  // extra CA file stops start-up.
  net::HttpClientOptions outgoing;
  outgoing.extra_ca_file = settings.ssp_ca_file;
  outgoing.max_body_bytes = static_cast<std::size_t>(settings.http_client_max_body_bytes);
  try {
    net::InstallOutgoingClient(std::make_unique<net::HttpClient>(net::IoContext().get_executor(), outgoing));
  } catch (const std::exception& e) {
    common::Err(std::string("setting ssp_ca_file: ") + e.what());
    return 1;
  }
  // 9. SSP log.
  ssp::logger::Init(settings.tovira_home);

  const int status =
      router::SetUpHandler(settings, *listeners, [] { common::Out("Tovira Ad Delivery Server Started"); });
  // Rows whose direct insert the drain did not see through go to the local
  // log; the shipper then gets up to another drain time to send the log.
  analytics::clickConnect::SpoolQueued();
  analytics::clickConnect::ShipBeforeStop(std::chrono::milliseconds(settings.shutdown_drain_ms));
  // Whatever is still queued for the console goes out now. The process ends
  // here without running static destructors: background loops (Redis
  // reconnects, the flusher) may still hold objects they would tear down
  // under each other.
  common::FlushConsole();
  std::_Exit(status);
}
