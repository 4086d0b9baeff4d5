// Rows per second into ClickHouse: the recorder with many concurrent callers
// (group commit) against single-row inserts awaited one after the other on
// one connection, the pattern of a process-wide insert lock.
//
//   clickhouse_recorder_bench PORT ROWS COROUTINES
//
// Prints "single <rows/s>" and "recorder <rows/s> <inserts>".
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "analytics/clickConnect/click_connect.h"
#include "common/uuid.h"
#include "configuration/settings.h"
#include "net/clickhouse_client.h"

namespace {
namespace asio = boost::asio;
namespace ch = net::clickhouse;
using Clock = std::chrono::steady_clock;

// The column order is the order in which MakeRow appends values: one date, eight UUIDs and one
// small integer, ten in all. Adding or moving a column here needs the same change there.
const analytics::clickConnect::Table kTable{"tv_requests_stats",
                                            {{"date_time", ch::ColumnType::kDateTime},
                                             {"request_id", ch::ColumnType::kUuid},
                                             {"publisher_id", ch::ColumnType::kUuid},
                                             {"adunit_id", ch::ColumnType::kUuid},
                                             {"provider_id", ch::ColumnType::kUuid},
                                             {"adsource_id", ch::ColumnType::kUuid},
                                             {"tag_temp_id", ch::ColumnType::kUuid},
                                             {"tag_id", ch::ColumnType::kUuid},
                                             {"provider_src_id", ch::ColumnType::kUuid},
                                             {"req_count", ch::ColumnType::kInt8}}};

// Builds a fresh row on each call, so the random UUIDs differ between rows and both measurements
// pay the same cost for making data.
ch::Row MakeRow() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The column holds whole seconds since the epoch in 32 bits, so the clock value is cut to
  // seconds and narrowed explicitly.
  ch::Row row{ch::DateTime{
      static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count())}};
  for (int i = 0; i < 8; ++i) row.emplace_back(common::NewRandomUuid());
  row.emplace_back(std::int8_t{1});
  return row;
}

// Starts from the loaded settings, so credentials and other options stay as configured, and then
// overrides host and port to keep the run on the local machine.
ch::Options Connection(const std::string& port) {
  ch::Options options = analytics::clickConnect::ConnectionOptions(configuration::LoadSettings().settings);
  options.host = "127.0.0.1";
  options.port = port;
  return options;
}

// The baseline: a row is sent only after the previous one was answered. `failed` refers to a local
// of main, which stays alive because main reads it only after ioc.run() has returned.
asio::awaitable<void> Single(std::string port, long rows, long& failed) {
  ch::Client client(co_await asio::this_coro::executor);
  const ch::Status status = co_await client.Connect(Connection(port));
  // Without a connection there is nothing to measure, so the whole process ends here with status
  // 1.
  if (!status.ok()) {
    std::fprintf(stderr, "%s\n", status.error.c_str());
    std::exit(1);
  }
  for (long i = 0; i < rows; ++i) {
    std::vector<ch::Row> one;
    one.push_back(MakeRow());
    const ch::Status status = co_await client.Insert(kTable.name, kTable.columns, one);
    if (!status.ok()) ++failed;
  }
}

// The callers share one countdown instead of a fixed portion each. fetch_sub returns the value
// before the subtraction: with left at 2, successive calls see 2, 1 and 0, so two rows are
// inserted and the third call ends its caller.
asio::awaitable<void> Caller(analytics::clickConnect::Recorder& recorder, std::atomic<long>& left,
                             std::atomic<long>& failed) {
  while (left.fetch_sub(1) > 0) {
    const ch::Status status = co_await recorder.Insert(kTable, MakeRow());
    if (!status.ok()) ++failed;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT ROWS COROUTINES\n", argv[0]);
    return 2;
  }
  const std::string port = argv[1];
  const long rows = std::atol(argv[2]);
  const int coroutines = std::atoi(argv[3]);

  long single_failed = 0;
  asio::io_context ioc;
  auto start = Clock::now();
  asio::co_spawn(ioc, Single(port, rows, single_failed), asio::detached);
  ioc.run();
  const double single_s = std::chrono::duration<double>(Clock::now() - start).count();

  // A context that has run out of work is stopped, and a fresh one avoids having to restart it.
  asio::io_context ioc2;
  analytics::clickConnect::RecorderOptions options;
  // The port is captured by value, so the callback can be called at any later time.
  options.connection = [port] { return Connection(port); };
  // A caller waits for its row before offering the next, so at most `coroutines` rows are pending
  // and the limit is not reached.
  options.queue_limit = static_cast<std::size_t>(coroutines) + 1;
  analytics::clickConnect::Recorder recorder(ioc2.get_executor(), options);
  std::atomic<long> left{rows};
  std::atomic<long> failed{0};
  start = Clock::now();
  for (int i = 0; i < coroutines; ++i) asio::co_spawn(ioc2, Caller(recorder, left, failed), asio::detached);
  ioc2.run();
  const double recorder_s = std::chrono::duration<double>(Clock::now() - start).count();

  // A failed row would distort the rate, so a single failure on either side suppresses the
  // figures.
  if (single_failed || failed) {
    std::fprintf(stderr, "failed rows: single %ld, recorder %ld\n", single_failed, failed.load());
    return 1;
  }
  std::printf("single %.0f\n", rows / single_s);
  // The insert count shows the grouping: 10000 rows in 100 inserts means 100 rows per insert on
  // average.
  std::printf("recorder %.0f %llu\n", rows / recorder_s,
              static_cast<unsigned long long>(recorder.Stats().inserts));
  return 0;
}
