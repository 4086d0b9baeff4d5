// The ClickHouse client, the recorder and the table inserts against a real
// server (the one named by click_host/click_port, with the project schema).
// Rows are read back over the server's HTTP port.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analytics/clickConnect/click_connect.h"
#include "analytics/clickConnect/shipper.h"
#include "analytics/clickConnect/spool.h"
#include "analytics/tracking/tracking.h"
#include "common/console.h"
#include "common/line_log.h"
#include "common/uuid.h"
#include "net/clickhouse_client.h"
#include "support/console_text.h"
#include "support/test_env.h"

namespace {

namespace asio = boost::asio;
namespace ch = net::clickhouse;
using analytics::clickConnect::Recorder;
using analytics::clickConnect::RecorderOptions;
using analytics::clickConnect::Table;
using namespace std::chrono_literals;

// Coroutines of the client and the recorder are driven from plain test code by RunTask, which
// turns an awaited insert into a blocking call, and the stored rows are then read back through
// Query, a path separate from the client under test. Recorders get their settings from a callback
// built on SettingsFor, so the same helpers serve the configured server, a listener that stays
// silent and a server that the test stops and restarts. Tests that store rows tag them with a
// random request id, which lets them share tables without cleaning up. Console output is captured
// around inserts that should fail, to compare the printed lines with the returned errors.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Runs `task` on `ioc` until it finishes.
template <typename T>
T RunTask(asio::io_context& ioc, asio::awaitable<T> task) {
  // Stays empty until the completion handler runs, so T needs no default value here and a finished
  // task can be told from one that has not completed.
  std::optional<T> result;
  asio::co_spawn(ioc, std::move(task), [&](std::exception_ptr e, T value) {
    // Thrown inside a handler, the exception leaves through ioc.run() below and reaches the
    // calling test, so the dereference at the end is not reached with an empty result.
    if (e) std::rethrow_exception(e);
    result.emplace(std::move(value));
  });
  // A context that has run out of work is marked stopped, and a later run() would return at once
  // with the task not started. Restarting makes repeated RunTask calls on one context possible.
  // run() then returns when no work is left at all, so other operations pending on ioc also delay
  // the return.
  ioc.restart();
  ioc.run();
  return std::move(*result);
}

// Runs `sql` in the test database and returns the answer.
std::string Query(const std::string& http_port, const std::string& sql) {
  return test_support::ClickhouseQuery(http_port, sql);
}

// Two upper-case digits per byte, the same form as the server's hex(), so the results compare as
// strings. The bytes are read as unsigned because a negative char would give a negative index:
// 0xC3 yields index 12, then 3, hence "C3".
std::string Hex(std::string_view bytes) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// A malformed text marks the test as failed but does not stop it, since EXPECT_TRUE is not fatal;
// the caller still gets whatever the parser left in uuid.
common::Uuid U(std::string_view text) {
  auto parsed = common::ParseUuid(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.uuid;
}

// Credentials and the other options come from the environment settings; host and port are then
// overwritten, so a caller can point the same options at any listener on the loopback address.
ch::Options SettingsFor(const std::string& port) {
  ch::Options options = analytics::clickConnect::ConnectionOptions(test_support::SettingsFromEnvironment());
  options.host = "127.0.0.1";
  options.port = port;
  return options;
}

RecorderOptions RecorderFor(const std::string& port) {
  RecorderOptions options;
  // The port is captured by value because the recorder calls this after RecorderFor has returned,
  // when the parameter no longer exists.
  options.connection = [port] { return SettingsFor(port); };
  // A back-off between 50 and 200 ms keeps reconnecting tests short. Tests that need an insert to
  // land inside the back-off set their own, longer bounds.
  options.reconnect_min = 50ms;
  options.reconnect_max = 200ms;
  return options;
}

// The column order here must match the order of values in RtbRow. Tests also reuse these columns
// under other table names, so a change here reaches tv_rtb_responses as well.
const Table kRtbRequests{"tv_rtb_requests",
                         {{"date_time", ch::ColumnType::kDateTime},
                          {"request_id", ch::ColumnType::kUuid},
                          {"data", ch::ColumnType::kString}}};

// Values follow the columns of kRtbRequests: time, id, data. The time is a constant, so rows of
// one test differ by id and data alone.
ch::Row RtbRow(const common::Uuid& id, std::string data) {
  return ch::Row{ch::DateTime{1700000000}, id, std::move(data)};
}

class ClickhouseLive : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp and the test body is not run. A missing HTTP port, by contrast,
    // is a failure: with a server named, the rows could be inserted but not read back.
    if (Env("click_port").empty()) GTEST_SKIP() << "click_port is not set: no ClickHouse server";
    port_ = Env("click_port");
    http_port_ = Env("click_http_port");
    ASSERT_FALSE(http_port_.empty()) << "click_http_port is not set";
    // The process-wide recorder connects where the settings say, as in the
    // server.
    configuration::Install(test_support::SettingsFromEnvironment());
  }
  std::string port_;
  std::string http_port_;
};

TEST_F(ClickhouseLive, HandshakeAndPing) {
  asio::io_context ioc;
  // The connection lives in the client and not in a run of the context, so it has to survive three
  // separate RunTask calls: the connect and the two pings.
  ch::Client client(ioc.get_executor());
  ASSERT_EQ(RunTask(ioc, client.Connect(SettingsFor(port_))).error, "");
  EXPECT_EQ(client.Server().name, "ClickHouse");
  EXPECT_GE(client.Server().revision, 54412u);
  EXPECT_EQ(RunTask(ioc, client.Ping()).error, "");
  EXPECT_EQ(RunTask(ioc, client.Ping()).error, "");  // the connection stays usable
  EXPECT_FALSE(client.PeerClosed());
}

// Every table's insert, read back value by value. Uses the process-wide
// recorder, which lives on this shared context.
asio::io_context& SharedContext() {
  // Built on first use and kept until the process ends, so whatever stays bound to this context
  // does not outlive it when a single test finishes.
  static asio::io_context ioc;
  return ioc;
}

TEST_F(ClickhouseLive, EveryTableStoresItsRow) {
  namespace tr = analytics::tracking;
  const common::Uuid id = common::NewRandomUuid();
  const std::string rid = id.ToString();
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1714979289));
  // Tab-separated in the order of id_columns below. The ids use different digits, so two swapped
  // columns change the text; the fifth, all zeros, belongs to tag_temp_id.
  const std::string ids =
      "11111111-1111-1111-1111-111111111111\t22222222-2222-2222-2222-222222222222\t"
      "33333333-3333-3333-3333-333333333333\t44444444-4444-4444-4444-444444444444\t"
      "00000000-0000-0000-0000-000000000000\t66666666-6666-6666-6666-666666666666\t"
      "77777777-7777-7777-7777-777777777777";
  // Takes the shared EventIds part by reference, so one helper fills all seven event row types;
  // the count or price fields are set by the caller afterwards.
  auto fill = [&](tr::EventIds& row) {
    row.Date_time = when;
    row.Request_id = id;
    row.Publisher_id = U("11111111-1111-1111-1111-111111111111");
    row.Adunit_id = U("22222222-2222-2222-2222-222222222222");
    row.Provider_id = U("33333333-3333-3333-3333-333333333333");
    row.Adsource_id = U("44444444-4444-4444-4444-444444444444");
    row.Tag_temp_id = common::Uuid{};  // a malformed id arrives as the nil UUID
    row.Tag_id = U("66666666-6666-6666-6666-666666666666");
    row.Provider_src_id = U("77777777-7777-7777-7777-777777777777");
  };
  const std::string id_columns =
      "toUnixTimestamp(date_time), request_id, publisher_id, adunit_id, provider_id, adsource_id, "
      "tag_temp_id, "
      "tag_id, provider_src_id";

  // One table's check: the columns to read after the shared ids, and their expected text,
  // tab-separated in the same order. The insert is a function, so its coroutine is created in the
  // loop and not while the list is being built.
  struct Case {
    std::string table;
    std::string columns;
    std::function<asio::awaitable<tr::Status>()> insert;
    std::string expected;
  };
  std::vector<Case> cases;
  {
    tr::Track_Request r;
    fill(r);
    r.Req_count = 1;
    // The row is captured by copy because r goes out of scope with this block, before the loop
    // runs the insert. The copy lives in cases, which outlasts the coroutine.
    cases.push_back({"tv_requests_stats", "req_count", [r] { return tr::Track_req(r); }, "1"});
    tr::Track_Response s;
    fill(s);
    // A negative count shows that the sign survives the trip to the column and back.
    s.Res_count = -3;
    cases.push_back({"tv_response_stats", "res_count", [s] { return tr::Track_res(s); }, "-3"});
    tr::Track_Win w;
    fill(w);
    w.Win_count = 127;
    cases.push_back({"tv_win_stats", "win_count", [w] { return tr::Track_win(w); }, "127"});
    tr::Data_bkt_c c;
    fill(c);
    c.Clk_count = 1;
    cases.push_back({"tv_data_bkt_c", "clk_count", [c] { return tr::Click_insert(c); }, "1"});
    tr::Data_bkt_viewImp v;
    fill(v);
    v.Viewable_imp_count = 1;
    cases.push_back({"tv_data_bkt_v", "view_count", [v] { return tr::Viewable_insert(v); }, "1"});
    tr::Data_bkt_m m;
    fill(m);
    m.Imp_Count = 1;
    m.Won_price = 0.0025;
    m.Pub_rev = 0.00175;
    m.Pub_rev_usd = 0.00175;
    m.Admin_rev = 0.00075;
    m.Gross_rev = 0.0025;
    // toTypeName is selected next to the price, so the test pins the column type as well as the
    // value; the same digits from a column of another type would fail the comparison.
    cases.push_back(
        {"tv_data_bkt_m",
         "imp_count, toTypeName(won_price), won_price, pub_rev, pub_rev_usd, admin_rev, gross_rev",
         [m] { return tr::Imp_insert(m); }, "1\tFloat64\t0.0025\t0.00175\t0.00175\t0.00075\t0.0025"});
    tr::Data_bkt_events e;
    fill(e);
    // One flag out of six is set, so the expected "0\t1\t0\t0\t0\t0" shows both that it lands in
    // its own column and that the untouched fields are stored as 0. The backquotes are needed
    // because the column name starts with a digit.
    e.FivesView = 1;
    cases.push_back({"tv_data_bkt_event", "start, `5sView`, firstQuartile, midpoint, thirdQuartile, complete",
                     [e] { return tr::Video_events(e); }, "0\t1\t0\t0\t0\t0"});
  }
  SharedContext().restart();
  for (const auto& c : cases) {
    // Fatal on purpose: after a failed insert the read-back could tell nothing more. The
    // comparison that follows is on the whole answer, so a row stored twice would add a line and
    // fail too.
    ASSERT_EQ(RunTask(SharedContext(), c.insert()).error, "") << c.table;
    EXPECT_EQ(Query(http_port_, "SELECT " + id_columns + ", " + c.columns + " FROM " + c.table +
                                    " WHERE request_id = '" + rid + "' FORMAT TSV"),
              "1714979289\t" + rid + "\t" + ids + "\t" + c.expected + "\n")
        << c.table;
  }

  // This row type is filled by hand instead of through fill, and here tag_temp_id holds a real id,
  // which complements the nil id used in the cases above.
  tr::Track_ad_request a;
  a.Date_time = when;
  a.Request_id = id;
  a.Adunit_id = U("22222222-2222-2222-2222-222222222222");
  a.Publisher_id = U("11111111-1111-1111-1111-111111111111");
  a.Tag_temp_id = U("55555555-5555-5555-5555-555555555555");
  a.Tag_id = U("66666666-6666-6666-6666-666666666666");
  a.Ip = "203.0.113.9";
  a.Domain = "news.example";
  a.Country_code = "KR";
  a.Country_Name = "South Korea";
  a.Os = "Android";
  a.Environment = 2;
  ASSERT_EQ(RunTask(SharedContext(), tr::Track_ad_req(a)).error, "");
  EXPECT_EQ(
      Query(
          http_port_,
          "SELECT toUnixTimestamp(date_time), request_id, tag_temp_id, tag_id, publisher_id, adunit_id, ip, "
          "domain, country_code, country_name, os, environment FROM tv_track_ad_requests WHERE request_id = "
          "'" +
              rid + "' FORMAT TSV"),
      "1714979289\t" + rid +
          "\t55555555-5555-5555-5555-555555555555\t66666666-6666-6666-6666-666666666666\t"
          "11111111-1111-1111-1111-111111111111\t22222222-2222-2222-2222-222222222222\t"
          "203.0.113.9\tnews.example\tKR\tSouth Korea\tAndroid\t2\n");

  // Body texts travel byte for byte, whatever they hold.
  const std::string body = std::string("{\"a\":\"<\\u0026>\"}\t\n\\'\xc3\xa9") + std::string(1, '\0') + "end";
  tr::Rtb_requests q;
  q.Date_time = when;
  q.Request_id = id;
  q.Data = body;
  tr::Rtb_response p;
  p.Date_time = when;
  p.Request_id = id;
  // Large enough to test a long value, yet checked without fetching it: the length must be 100000,
  // and removing every 'x' must leave 0 characters.
  p.Data = std::string(100000, 'x');
  ASSERT_EQ(RunTask(SharedContext(), tr::Rtb_Req(q)).error, "");
  ASSERT_EQ(RunTask(SharedContext(), tr::Rtb_Res(p)).error, "");
  // Read back as hex because TSV output escapes tabs, newlines and backslashes, and the body
  // contains all of them as well as a zero byte.
  EXPECT_EQ(Query(http_port_,
                  "SELECT toUnixTimestamp(date_time), hex(data) FROM tv_rtb_requests WHERE request_id = '" +
                      rid + "' FORMAT TSV"),
            "1714979289\t" + Hex(body) + "\n");
  EXPECT_EQ(Query(http_port_,
                  "SELECT length(data), length(replaceAll(data, 'x', '')) FROM tv_rtb_responses WHERE "
                  "request_id = '" +
                      rid + "' FORMAT TSV"),
            "100000\t0\n");
}

TEST_F(ClickhouseLive, ServerExceptionsAreReportedAndTheNextInsertWorks) {
  asio::io_context ioc;
  Recorder recorder(ioc.get_executor(), RecorderFor(port_));
  // Valid columns under a table name the schema lacks, so the error comes from the server's answer
  // to the insert and not from encoding the row.
  const Table missing{"tv_no_such_table", kRtbRequests.columns};
  // A UUID column fed with text the server cannot read as a UUID.
  const Table wrong_type{"tv_rtb_requests",
                         {{"date_time", ch::ColumnType::kDateTime},
                          {"request_id", ch::ColumnType::kString},
                          {"data", ch::ColumnType::kString}}};
  const common::Uuid id = common::NewRandomUuid();

  // All three inserts run inside one capture, so the later equality on the printed text also shows
  // that the successful insert prints nothing.
  testing::internal::CaptureStdout();
  const auto missing_status = RunTask(ioc, recorder.Insert(missing, RtbRow(id, "lost")));
  const auto wrong_status = RunTask(
      ioc,
      recorder.Insert(wrong_type, ch::Row{ch::DateTime{1}, std::string("not a uuid"), std::string("x")}));
  // Same recorder as the two failures before it: a server exception must not leave it unable to
  // store the next row.
  const auto good_status = RunTask(ioc, recorder.Insert(kRtbRequests, RtbRow(id, "kept")));
  // The comma operator guarantees the order: the console is flushed first, then the capture ends.
  // The other way round, text still waiting could miss the capture and show up in later output.
  const std::string printed =
      test_support::Messages((common::FlushConsole(), testing::internal::GetCapturedStdout()));

  EXPECT_NE(missing_status.error.find("insert into tv_no_such_table failed, 1 row lost: code: 60, message: "),
            std::string::npos)
      << missing_status.error;
  EXPECT_NE(missing_status.error.find("doesn't exist"), std::string::npos) << missing_status.error;
  EXPECT_NE(wrong_status.error.find("code: "), std::string::npos) << wrong_status.error;
  EXPECT_EQ(good_status.error, "");
  // Each failure is printed once, on its own line.
  // A message of several lines is one record.
  std::string expected;
  common::AppendOneLine(expected, missing_status.error);
  expected += "\n";
  common::AppendOneLine(expected, wrong_status.error);
  expected += "\n";
  EXPECT_EQ(printed, expected);
  EXPECT_EQ(Query(http_port_,
                  "SELECT data FROM tv_rtb_requests WHERE request_id = '" + id.ToString() + "' FORMAT TSV"),
            "kept\n");
  // Failed rows are counted apart from stored ones: "kept" gives 1, and the two rejected rows give
  // 2.
  const auto stats = recorder.Stats();
  EXPECT_EQ(stats.rows, 1u);
  EXPECT_EQ(stats.failed_rows, 2u);
}

TEST_F(ClickhouseLive, BadPasswordFailsWithoutShowingIt) {
  asio::io_context ioc;
  RecorderOptions options = RecorderFor(port_);
  // Everything but the password stays valid, so the connection itself succeeds and the refusal
  // arrives during the handshake, which the error text below must say.
  options.connection = [this] {
    ch::Options o = SettingsFor(port_);
    o.password = "s3cret-Pw";
    return o;
  };
  Recorder recorder(ioc.get_executor(), options);
  testing::internal::CaptureStdout();
  const auto status = RunTask(ioc, recorder.Open());
  const std::string printed =
      test_support::Messages((common::FlushConsole(), testing::internal::GetCapturedStdout()));
  EXPECT_NE(status.error.find("handshake: code: "), std::string::npos) << status.error;
  // Looks for the first part of the password and not the whole, so a shortened copy in the output
  // would be found too.
  EXPECT_EQ(printed.find("s3cret"), std::string::npos) << printed;
  EXPECT_EQ(printed, status.error + "\n");
}

TEST_F(ClickhouseLive, ConcurrentRowsAreStoredOnceAndGrouped) {
  constexpr int kRows = 300;
  asio::io_context ioc;
  Recorder recorder(ioc.get_executor(), RecorderFor(port_));
  const common::Uuid id = common::NewRandomUuid();
  const Table other{"tv_rtb_responses", kRtbRequests.columns};
  // Completions run on both threads below.
  std::atomic<int> ok = 0;
  for (int i = 0; i < kRows; ++i) {
    // Two tables interleaved: each insert takes the rows of one table.
    const Table& table = i % 3 == 0 ? other : kRtbRequests;
    // Nothing runs until the context does, so all 300 inserts are waiting when the threads start,
    // which gives the recorder rows to group. The table references stay valid because both tables
    // outlive the two run() calls.
    asio::co_spawn(ioc, recorder.Insert(table, RtbRow(id, std::to_string(i))),
                   [&ok](std::exception_ptr e, ch::Status s) {
                     if (!e && s.ok()) ++ok;
                   });
  }
  // Two threads run the context, as the server does.
  std::thread helper([&ioc] { ioc.run(); });
  ioc.run();
  // Joined before ok and the statistics are read; otherwise a completion could still be running on
  // the helper thread.
  helper.join();

  EXPECT_EQ(ok.load(), kRows);
  const auto stats = recorder.Stats();
  EXPECT_EQ(stats.rows, static_cast<std::uint64_t>(kRows));
  // 300 / 4 is 75, so at most 74 inserts may carry the 300 rows. The bound is loose because the
  // exact grouping depends on timing.
  EXPECT_LT(stats.inserts, static_cast<std::uint64_t>(kRows) / 4) << "rows were not grouped";
  const std::string where = " WHERE request_id = '" + id.ToString() + "' FORMAT TSV";
  // Equal count() and uniqExact() mean that no row was stored twice. The values are the numbers
  // from 1 to 299 that 3 does not divide, hence the minimum 1, the maximum 299 and 200 matches in
  // the last sum.
  EXPECT_EQ(Query(http_port_,
                  "SELECT count(), uniqExact(data), min(toUInt32(data)), max(toUInt32(data)), "
                  "sum(toUInt32(data) % 3 != 0) FROM tv_rtb_requests" +
                      where),
            "200\t200\t1\t299\t200\n");
  EXPECT_EQ(
      Query(http_port_,
            "SELECT count(), uniqExact(data), sum(toUInt32(data) % 3 = 0) FROM tv_rtb_responses" + where),
      "100\t100\t100\n");
}

// A batch of two tables is answered once, after all of its rows are stored:
// through the local log, and the direct way when there is none.
TEST_F(ClickhouseLive, BatchOfTwoTablesIsAnsweredOnceWhenAllRowsAreStored) {
  for (const bool with_log : {false, true}) {
    SCOPED_TRACE(with_log ? "with the log" : "direct");
    const auto dir = std::filesystem::temp_directory_path() / ("tovira-batch-" + std::to_string(::getpid()));
    // Cleared before use, since a directory left by an earlier process with the same pid could
    // hold rows that would be sent along.
    std::filesystem::remove_all(dir);
    RecorderOptions options = RecorderFor(port_);
    if (with_log) {
      analytics::clickConnect::spool::SpoolOptions log_options;
      log_options.dir = dir.string();
      options.spool = std::make_shared<analytics::clickConnect::spool::Spool>(log_options);
      options.ship_period = 50ms;
    }
    asio::io_context ioc;
    Recorder recorder(ioc.get_executor(), options);
    const common::Uuid id = common::NewRandomUuid();
    const Table other{"tv_rtb_responses", kRtbRequests.columns};
    // The entries hold pointers to their tables, so kRtbRequests and other must stay alive until
    // the batch has been answered.
    std::vector<analytics::clickConnect::TableRows> batch(3);
    batch[0].table = &kRtbRequests;
    for (int i = 0; i < 5; ++i) batch[0].rows.push_back(RtbRow(id, "q" + std::to_string(i)));
    batch[1].table = &other;  // none: skipped
    batch[2].table = &other;
    batch[2].rows.push_back(RtbRow(id, "r"));
    const ch::Status status = RunTask(ioc, recorder.InsertBatch(std::move(batch)));
    EXPECT_TRUE(status.ok()) << status.error;
    // Five rows plus one; the empty middle entry adds nothing.
    EXPECT_EQ(recorder.Stats().queued_rows, 6u);
    const auto count = [&](const std::string& table) {
      return Query(http_port_, "SELECT count() FROM " + table + " WHERE request_id = '" + id.ToString() + "'");
    };
    // With the log the answer means durable locally; the shipper sends it.
    for (int i = 0; i < 200 && count("tv_rtb_requests") != "5\n"; ++i) std::this_thread::sleep_for(50ms);
    // The loop before gives up after 200 waits of 50 ms, about 10 seconds, and this check then
    // reports the actual count. Without the log the rows are stored by the time of the answer, so
    // the first poll should already match.
    EXPECT_EQ(count("tv_rtb_requests"), "5\n");
    for (int i = 0; i < 200 && count("tv_rtb_responses") != "1\n"; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(count("tv_rtb_responses"), "1\n");
    std::filesystem::remove_all(dir);
  }
}

// A recorder whose peer takes the connection and never answers: each
// connection attempt ends at `timeout`.
RecorderOptions SilentPeerRecorder(const asio::ip::tcp::acceptor& silent, std::chrono::milliseconds timeout) {
  // The acceptor was bound to port 0, so the system picked a free port, and it has to be read back
  // here.
  const std::string port = std::to_string(silent.local_endpoint().port());
  RecorderOptions options = RecorderFor(port);
  options.connection = [port, timeout] {
    ch::Options o = SettingsFor(port);
    o.io_timeout = timeout;
    return o;
  };
  return options;
}

TEST(ClickhouseRecorder, FullQueueFailsRowsAtOnce) {
  // A peer that takes the connection and never answers keeps the first
  // insert in flight until its time-out; meanwhile the queue fills.
  asio::io_context ioc;
  // The test does not call accept. The system completes the TCP connection from the listen queue
  // by itself, so the connect succeeds and the client then waits for an answer that does not come.
  asio::ip::tcp::acceptor silent(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  RecorderOptions options = SilentPeerRecorder(silent, 1000ms);
  options.queue_limit = 2;
  Recorder recorder(ioc.get_executor(), options);
  // The initial text differs from any outcome, so an insert whose completion did not run is
  // visible in the comparisons.
  std::vector<std::string> errors(6, "not finished");
  auto insert = [&](int i) {
    asio::co_spawn(ioc, recorder.Insert(kRtbRequests, RtbRow({}, "x")),
                   [&errors, i](std::exception_ptr, ch::Status s) { errors[i] = s.error; });
  };
  insert(0);
  // Gives row 0 time to leave the queue and go in flight. Started together with it, the other rows
  // would compete with row 0 for the two places. Of the five added later, rows 1 and 2 fill the
  // queue and rows 3 to 5 are refused.
  asio::steady_timer later(ioc, 100ms);
  later.async_wait([&](boost::system::error_code) {
    for (int i = 1; i < 6; ++i) insert(i);
  });
  testing::internal::CaptureStdout();
  ioc.run();
  const std::string printed =
      test_support::Messages((common::FlushConsole(), testing::internal::GetCapturedStdout()));

  EXPECT_EQ(errors[0],
            "clickhouse: insert into tv_rtb_requests failed, 1 row lost: read: no answer within 1000 ms");
  // The two queued rows go out together and fail fast within the back-off.
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(
        errors[i],
        "clickhouse: insert into tv_rtb_requests failed, 2 rows lost: not connected (last attempt: read: no "
        "answer within 1000 ms)");
  }
  for (int i = 3; i < 6; ++i) {
    EXPECT_EQ(errors[i], "clickhouse: queue full (2 rows waiting), row for tv_rtb_requests lost");
  }
  // One row timed out, two failed within the back-off and three were refused, so all six are
  // counted as lost.
  EXPECT_EQ(recorder.Stats().failed_rows, 6u);
  // The row-by-row "queue full" is a rate-limited warning: printed once, its
  // copies counted on a line of their own (once its second is over).
  std::string kept;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    // Lines that start with "(" hold the count of suppressed copies; whether and when one appears
    // depends on timing, so they are left out.
    if (!line.starts_with("(")) kept += line + "\n";
  }
  // The order follows time: the refusal at about 100 ms, the time-out at about 1000 ms, then the
  // grouped insert. That last one covers rows 1 and 2 with a single line.
  EXPECT_EQ(kept, errors[3] + "\n" + errors[0] + "\n" + errors[1] + "\n");
}

TEST(ClickhouseRecorder, QueueBoundedInBytesDropsLargeRows) {
  // As above, the first insert hangs; behind it, large bodies fill the byte
  // bound long before the row bound.
  asio::io_context ioc;
  asio::ip::tcp::acceptor silent(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  RecorderOptions options = SilentPeerRecorder(silent, 500ms);
  // High enough that six rows cannot reach it, which leaves the byte bound as the one being
  // tested.
  options.queue_limit = 1000;
  options.queue_limit_bytes = 1 << 20;
  Recorder recorder(ioc.get_executor(), options);
  // 307200 bytes. Three bodies take 921600 of the 1048576 allowed, a fourth would bring them to
  // 1228800, and the few bytes of "small" still fit in what remains.
  const std::string body(300 * 1024, 'b');
  std::vector<std::string> errors(6, "not finished");
  auto insert = [&](int i, std::string data) {
    asio::co_spawn(ioc, recorder.Insert(kRtbRequests, RtbRow({}, std::move(data))),
                   [&errors, i](std::exception_ptr, ch::Status s) { errors[i] = s.error; });
  };
  insert(0, body);
  asio::steady_timer later(ioc, 100ms);
  later.async_wait([&](boost::system::error_code) {
    for (int i = 1; i < 5; ++i) insert(i, body);
    insert(5, "small");  // a small row still fits beside three large ones
  });
  testing::internal::CaptureStdout();
  ioc.run();
  const std::string printed =
      test_support::Messages((common::FlushConsole(), testing::internal::GetCapturedStdout()));

  // The row in flight no longer counts: three of 300 KiB fit in 1 MiB, the
  // fourth does not.
  for (int i : {1, 2, 3, 5}) EXPECT_TRUE(errors[i].starts_with("clickhouse: insert into")) << errors[i];
  // Only the fixed parts of the message are compared, because the byte counts in it depend on how
  // the recorder measures a row.
  EXPECT_TRUE(errors[4].starts_with("clickhouse: queue full (")) << errors[4];
  EXPECT_NE(errors[4].find(" of 1048576 bytes waiting, this row "), std::string::npos) << errors[4];
  EXPECT_TRUE(errors[4].ends_with("), row for tv_rtb_requests lost")) << errors[4];
  EXPECT_EQ(recorder.Stats().failed_rows, 6u);
  // The refusal happens at about 100 ms and the first time-out at 500 ms, so the refusal has to be
  // printed first.
  EXPECT_TRUE(printed.starts_with(errors[4] + "\n")) << printed;
}

// A ClickHouse server of the test's own, to stop, freeze and restart.
class OwnServer {
 public:
  OwnServer() {
    dir_ = std::filesystem::temp_directory_path() /
           ("tovira-ch-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    std::filesystem::create_directories(dir_);
    // The script leaves the chosen ports in services.env, which is parsed below; 18 and 23 are the
    // lengths of the two prefixes being cut off. If the start fails, the ports stay empty, and the
    // test must check for that.
    test_support::Shell(Script() + " start " + dir_.string() + " >/dev/null 2>&1");
    std::ifstream env(dir_ / "services.env");
    std::string line;
    while (std::getline(env, line)) {
      if (line.starts_with("export click_port=")) port = line.substr(18);
      if (line.starts_with("export click_http_port=")) http_port = line.substr(23);
    }
  }
  ~OwnServer() {
    // A process stopped by SIGSTOP does not act on a termination signal until it is continued, so
    // a test that ended while the server was frozen would otherwise hang or leave it behind.
    Resume();
    test_support::Shell(Script() + " stop " + dir_.string() + " >/dev/null 2>&1");
    std::error_code ignored;
    // The overload with an error code does not throw, which matters in a destructor.
    std::filesystem::remove_all(dir_, ignored);
  }
  void Stop() {
    // Polls with signal 0 until the process is gone. Returning earlier would let the next insert
    // still find a server that is shutting down.
    test_support::Shell("kill $(cat " + PidFile() + "); while kill -0 $(cat " + PidFile() +
                        ") 2>/dev/null; do sleep 0.1; done");
  }
  void Start() {
    const std::string ch = (dir_ / "clickhouse").string();
    // Runs the server directly with the configuration already in the directory, so the ports and
    // the stored rows are those from before Stop. The new pid replaces the old one in the file,
    // which Stop and Signal read.
    test_support::Shell("cd " + ch + " && (/usr/sbin/clickhouse-server --config-file=" + ch +
                        "/config.xml >stdout.log 2>&1 "
                        "</dev/null & echo $! > " +
                        PidFile() + ")");
    // Waits until the server answers, for 300 rounds of about 0.1 s, and then returns either way;
    // a server that did not come up shows in the inserts that follow.
    test_support::Shell("for i in $(seq 1 300); do curl -sf http://127.0.0.1:" + http_port +
                        "/ping >/dev/null && break; sleep 0.1; done");
  }
  // Returns once the server is actually stopped: the signal takes effect
  // asynchronously, and a busy machine may let it answer one more query.
  void Freeze() {
    const pid_t pid = Signal(SIGSTOP);
    for (int i = 0; i < 500 && pid > 0; ++i) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      // The process name stands in parentheses and may itself contain spaces or a ')', so the last
      // ')' is the one to look for. The state letter is two characters on: in "42 (name) T 1" it
      // is the 'T' of a stopped process. The wait ends after about 5 seconds even without it.
      const auto paren = text.rfind(')');
      if (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'T') return;
      std::this_thread::sleep_for(10ms);
    }
  }
  void Resume() { Signal(SIGCONT); }

  std::string port;
  std::string http_port;

 private:
  static std::string Script() { return std::string(TOVIRA_SOURCE_DIR) + "/scripts/services.sh"; }
  std::string PidFile() const { return (dir_ / "clickhouse" / "clickhouse.pid").string(); }
  pid_t Signal(int sig) {
    std::ifstream in(PidFile());
    pid_t pid = 0;
    // Without a readable pid file pid stays 0, and kill with 0 would signal the test's own process
    // group, hence the check. The pid is returned so that Freeze knows which process to watch.
    if (in >> pid && pid > 0) ::kill(pid, sig);
    return pid;
  }
  std::filesystem::path dir_;
};

TEST_F(ClickhouseLive, ServerDownFailsFastThenRowsResume) {
  OwnServer server;
  ASSERT_FALSE(server.port.empty());
  asio::io_context ioc;
  RecorderOptions options = RecorderFor(server.port);
  // The server is captured by reference; it is declared before the recorder and therefore
  // destroyed after it.
  options.connection = [&server] {
    ch::Options o = SettingsFor(server.port);
    o.io_timeout = 500ms;
    return o;
  };
  // Equal bounds give a fixed wait of 2 s, long enough for the "backoff" insert to follow the
  // refused connect without a new attempt.
  options.reconnect_min = options.reconnect_max = 2s;
  Recorder recorder(ioc.get_executor(), options);
  const common::Uuid id = common::NewRandomUuid();
  ASSERT_EQ(RunTask(ioc, recorder.Open()).error, "");
  // Proves that the connection works before the freeze and leaves a row that must survive the
  // restart.
  ASSERT_EQ(RunTask(ioc, recorder.Insert(kRtbRequests, RtbRow(id, "before"))).error, "");

  testing::internal::CaptureStdout();
  // A server that stops answering: the wait ends at the time-out.
  server.Freeze();
  const auto frozen = RunTask(ioc, recorder.Insert(kRtbRequests, RtbRow(id, "frozen")));
  server.Resume();
  // A stopped server: the idle connection is seen closed, the new connect is
  // refused, and inserts within the back-off fail without trying again.
  server.Stop();
  const auto down = RunTask(ioc, recorder.Insert(kRtbRequests, RtbRow(id, "down")));
  const auto backoff = RunTask(ioc, recorder.Insert(kRtbRequests, RtbRow(id, "backoff")));
  (common::FlushConsole(), testing::internal::GetCapturedStdout());

  EXPECT_NE(frozen.error.find("no answer within 500 ms"), std::string::npos) << frozen.error;
  EXPECT_NE(down.error.find("connect 127.0.0.1:" + server.port), std::string::npos) << down.error;
  EXPECT_NE(backoff.error.find("not connected (last attempt: connect 127.0.0.1:"), std::string::npos)
      << backoff.error;

  server.Start();
  ch::Status after = ch::Status::Fail("not tried");
  // Attempts made within the back-off fail at once, so the pause of 100 ms between them lets the
  // loop outlast the 2 s. The final query expects a single "after", so the failed attempts must
  // not have stored a row.
  for (int attempt = 0; attempt < 100 && !after.ok(); ++attempt) {
    // Captured anew for each attempt, to keep the expected failure messages out of the test's
    // output.
    testing::internal::CaptureStdout();
    after = RunTask(ioc, recorder.Insert(kRtbRequests, RtbRow(id, "after")));
    (common::FlushConsole(), testing::internal::GetCapturedStdout());
    if (!after.ok()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(after.error, "");
  // The row that timed out may or may not have reached the server; the others
  // are stored exactly as their outcomes say.
  EXPECT_EQ(Query(server.http_port, "SELECT data FROM tv_rtb_requests WHERE request_id = '" + id.ToString() +
                                        "' AND data != 'frozen' ORDER BY data FORMAT TSV"),
            "after\nbefore\n");
}

}  // namespace

namespace {

using analytics::clickConnect::ShipOptions;
using analytics::clickConnect::Shipper;
namespace spool = analytics::clickConnect::spool;

// A segment taken up again sends only what its position does not mark done,
// and counts the block that was in flight as possibly repeated.
TEST_F(ClickhouseLive, ShipperResumesFromTheRecordedPosition) {
  const auto dir = std::filesystem::temp_directory_path() / ("tovira-ship-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  spool::SpoolOptions log_options;
  log_options.dir = dir.string();
  auto log = std::make_shared<spool::Spool>(log_options);
  const std::vector<common::Uuid> ids = {common::NewRandomUuid(), common::NewRandomUuid(), common::NewRandomUuid()};
  // One append per row, in the order of ids; together with one row per block below, block n holds
  // ids[n].
  for (const auto& id : ids) ASSERT_TRUE(log->Append(kRtbRequests.name, kRtbRequests.columns, {RtbRow(id, "r")}));
  log->Flush();
  // A previous attempt: block 0 confirmed, block 1 sent without an answer.
  const auto segment = log->Claim();
  ASSERT_TRUE(segment);
  // Only the position is written here; nothing is really sent. That makes the counts at the end
  // tell what the shipper alone has done.
  ASSERT_TRUE(log->MarkSent(*segment, 0));
  ASSERT_TRUE(log->MarkDone(*segment, 0, 1));
  ASSERT_TRUE(log->MarkSent(*segment, 1));
  // Gives the claimed segment back, so that the shipper can claim it in turn.
  log->Release(*segment);

  ShipOptions options;
  // The port is copied into the lambda, which then does not depend on the fixture object.
  options.connection = [port = port_] { return SettingsFor(port); };
  options.period = 50ms;
  options.block_rows = 1;
  {
    // The inner scope ends the shipper before the tables are counted and the directory is removed.
    // The wait below is limited to 600 rounds of 50 ms, about 30 seconds.
    Shipper shipper(log, options);
    for (int i = 0; i < 600 && log->HasRows(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(log->HasRows());
    // Blocks 1 and 2 are sent, one row each. Block 1 had been marked as sent without being
    // confirmed, so its row also counts as possibly repeated.
    EXPECT_EQ(shipper.Stats().rows, 2u);
    EXPECT_EQ(shipper.Stats().repeated_rows, 1u);
  }
  const auto count = [&](const common::Uuid& id) {
    return Query(http_port_, "SELECT count() FROM tv_rtb_requests WHERE request_id = '" + id.ToString() + "'");
  };
  // The row of block 0 was marked done without having been sent, so its absence proves that the
  // shipper trusted the recorded position.
  EXPECT_EQ(count(ids[0]), "0\n");
  EXPECT_EQ(count(ids[1]), "1\n");
  EXPECT_EQ(count(ids[2]), "1\n");
  // With all blocks confirmed, the segment's file must be gone, or its rows could be taken up
  // again.
  EXPECT_FALSE(std::filesystem::exists(log->PathOf(*segment)));
  std::filesystem::remove_all(dir);
}

}  // namespace
