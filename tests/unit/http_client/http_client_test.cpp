/*
 * Runs the HTTP client against a real server in a child process and compares the client's results
 * with the counters the server kept. The fixture runs the I/O context on two threads, while the
 * test thread starts calls and blocks on their futures. Each test starts its own server and
 * clients, so connection counts begin at zero. Together the tests cover connection reuse,
 * deadlines, size limits, bad addresses, pool limits and TLS verification.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json_binding.h"
#include "common/json_value.h"

namespace net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The test server (loopback_server.py) in a child process.
class LoopbackServer {
 public:
  // Starts the server and waits until it prints its port on a pipe. Once the constructor returns,
  // the port is known and Url can be used.
  explicit LoopbackServer(std::vector<std::string> args = {}) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // gone with the test, even when it crashes
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      std::vector<std::string> all = {"/usr/bin/python3", TOVIRA_LOOPBACK_SERVER};
      all.insert(all.end(), args.begin(), args.end());
      // The pointers refer to the strings in all, which must stay unchanged until execv; the null
      // pointer marks the end of the list.
      std::vector<char*> argv;
      for (auto& arg : all) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached when execv fails. Unlike exit, _exit does not run the test program's exit handlers
      // or flush its copied buffers in the child.
      _exit(127);
    }
    // The parent must give up its write end: otherwise a child that dies before printing would
    // leave fscanf waiting for an end of file that never comes.
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    if (fscanf(out, "PORT %d", &port_) != 1) throw std::runtime_error("loopback server did not start");
    fclose(out);
  }
  ~LoopbackServer() {
    kill(pid_, SIGTERM);
    // Waiting reaps the child and ensures that its port is closed when the destructor returns,
    // which the refused-connection test relies on.
    waitpid(pid_, nullptr, 0);
  }
  std::string Url(const std::string& host, const std::string& path,
                  const std::string& scheme = "http") const {
    return scheme + "://" + host + ":" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// An I/O context on two threads, so that calls resume on either.
class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    // The members are initialised before this body runs, so the work guard already exists and run
    // does not return for lack of work.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  ~HttpClientTest() override {
    work_.reset();
    ioc_.stop();
    // The threads must be joined before the members are destroyed: they use ioc_, and destroying a
    // joinable thread ends the program.
    for (auto& thread : threads_) thread.join();
  }

  template <class T>
  T Run(asio::awaitable<T> task) {
    // Blocks the test thread until the coroutine finishes on one of the I/O threads; an exception
    // from the coroutine is rethrown here.
    return asio::co_spawn(ioc_, std::move(task), asio::use_future).get();
  }

  // Turns a relative budget into the absolute deadline that Send takes. The JSON content type goes
  // out with each call made here, GET included.
  HttpCallResult Call(HttpClient& client, std::string url, Clock::duration budget = 3s,
                      std::string method = "GET", std::string body = "") {
    HttpCall call{std::move(method), std::move(url), {{"Content-Type", "application/json"}}, std::move(body)};
    return Run(client.Send(std::move(call), Clock::now() + budget));
  }

  // The server's counters, read over a client of their own.
  common::JsonValue Stats(const LoopbackServer& server, const std::string& ca_file = "") {
    HttpClientOptions options;
    options.extra_ca_file = ca_file;
    HttpClient stats_client(ioc_.get_executor(), options);
    // With a CA file the server speaks TLS, and its certificate names localhost, so the address
    // cannot be used.
    HttpCallResult result = Call(stats_client, ca_file.empty() ? server.Url("127.0.0.1", "/stats")
                                                               : server.Url("localhost", "/stats", "https"));
    common::JsonValue stats;
    EXPECT_EQ(common::DecodeJson(result.body, stats), "") << result.error_text;
    return stats;
  }
  // A path without a counter gives 0, so a test can assert that a request did not arrive.
  static double Count(const common::JsonValue& stats, std::string_view path) {
    const common::JsonValue* n = stats.Find("requests")->Find(path);
    return n ? n->AsNumber() : 0;
  }
  static double Connections(const common::JsonValue& stats) { return stats.Find("connections")->AsNumber(); }

  asio::io_context ioc_;
  // Optional, so that the destructor can release the guard before it joins the threads.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{ioc_.get_executor()};
  std::vector<std::thread> threads_;
};

TEST_F(HttpClientTest, StatusesAndBodiesOverOneKeptAliveConnection) {
  LoopbackServer server;
  HttpClient client(ioc_.get_executor(), {});
  struct Case {
    const char* path;
    const char* method;
    unsigned status;
    const char* reason;
    const char* body;
  };
  const Case cases[] = {
      {"/ok", "GET", 200, "OK", "hello"},
      {"/nocontent", "POST", 204, "No Content", ""},
      {"/error", "POST", 500, "Internal Server Error", "boom"},
      {"/echo", "POST", 200, "OK", R"({"id":"1"})"},
      {"/ok", "GET", 200, "OK", "hello"},
  };
  for (const Case& c : cases) {
    // The body column is both sent and expected back, which is what makes the echo case work.
    HttpCallResult r = Call(client, server.Url("127.0.0.1", c.path), 3s, c.method, c.body);
    // Ok says that an answer arrived, not that its status was a success: the 500 passes as well.
    ASSERT_TRUE(r.Ok()) << c.path << ": " << r.error_text;
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.reason, c.reason) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
  common::JsonValue stats = Stats(server);
  EXPECT_EQ(Connections(stats), 1);
  EXPECT_EQ(client.Stats().connections_opened, 1u);
  // The posted body and its type arrived as sent.
  const auto& bodies = stats.Find("bodies")->AsArray();
  ASSERT_EQ(bodies.size(), 5u);
  // Entry 3 is the echo call, the fourth row of the table, stored as a pair of content type and
  // body.
  EXPECT_EQ(bodies[3].AsArray()[0].AsString(), "application/json");
  EXPECT_EQ(bodies[3].AsArray()[1].AsString(), R"({"id":"1"})");
}

TEST_F(HttpClientTest, ServerClosedConnectionsAreReplacedAndNothingIsSentTwice) {
  LoopbackServer server;
  HttpClient client(ioc_.get_executor(), {});
  // The server closes the idle connection; the next call opens a new one.
  ASSERT_TRUE(Call(client, server.Url("127.0.0.1", "/short-idle")).Ok());
  // Gives the server time to close the connection, so the client meets a closed one in its pool.
  std::this_thread::sleep_for(200ms);
  HttpCallResult r = Call(client, server.Url("127.0.0.1", "/ok"));
  ASSERT_TRUE(r.Ok()) << r.error_text;
  EXPECT_EQ(r.body, "hello");

  // A connection dropped after the request was read fails the call: the
  // server may have acted on it, so it is not sent again.
  r = Call(client, server.Url("127.0.0.1", "/drop"), 3s, "POST", "{}");
  EXPECT_EQ(r.error, HttpCallError::kTransport) << r.error_text;
  // The pool recovers with a fresh connection.
  r = Call(client, server.Url("127.0.0.1", "/ok"));
  ASSERT_TRUE(r.Ok()) << r.error_text;

  common::JsonValue stats = Stats(server);
  EXPECT_EQ(Count(stats, "/ok"), 2);
  EXPECT_EQ(Count(stats, "/drop"), 1);
  // The first call used one connection, the next /ok and /drop shared a second, and the last /ok
  // opened a third.
  EXPECT_EQ(Connections(stats), 3);
  // Zero shows that the closed connection was noticed without a request having to be sent again.
  EXPECT_EQ(client.Stats().resent_on_fresh_connection, 0u);

  // A connection idle for longer than the pool keeps them is not reused.
  HttpClientOptions brief;
  brief.idle_timeout = 100ms;
  HttpClient forgetful(ioc_.get_executor(), brief);
  ASSERT_TRUE(Call(forgetful, server.Url("127.0.0.1", "/ok")).Ok());
  ASSERT_TRUE(Call(forgetful, server.Url("127.0.0.1", "/ok")).Ok());
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(Call(forgetful, server.Url("127.0.0.1", "/ok")).Ok());
  // The first two calls share a connection. The pause of 200 ms exceeds the 100 ms limit, so the
  // third call opens another.
  EXPECT_EQ(forgetful.Stats().connections_opened, 2u);
}

TEST_F(HttpClientTest, DeadlineCutsSilentAndTricklingServers) {
  LoopbackServer server;
  HttpClient client(ioc_.get_executor(), {});
  for (const char* path : {"/hang", "/trickle"}) {
    const auto start = Clock::now();
    HttpCallResult r = Call(client, server.Url("127.0.0.1", path), 300ms);
    const auto took = Clock::now() - start;
    EXPECT_EQ(r.error, HttpCallError::kTimeout) << path << ": " << r.error_text;
    // The lower bound shows that the call used its whole budget instead of failing early for
    // another reason.
    EXPECT_GE(took, 300ms) << path;
    EXPECT_LT(took, 2s) << path;  // the trickle alone would take 10 s
  }
  // A deadline already past fails before anything is sent.
  HttpCallResult r = Call(client, server.Url("127.0.0.1", "/ok"), -1ms);
  EXPECT_EQ(r.error, HttpCallError::kTimeout) << r.error_text;
  EXPECT_EQ(Count(Stats(server), "/ok"), 0);
}

TEST_F(HttpClientTest, AnswersOverTheirBoundsFail) {
  LoopbackServer server;
  HttpClientOptions options;
  options.max_body_bytes = 1000;
  options.max_header_bytes = 2048;
  HttpClient client(ioc_.get_executor(), options);
  struct Case {
    const char* path;
    HttpCallError want;
  };
  // The body limit is inclusive: 1000 bytes pass and 1001 fail. The header cases stay well to
  // either side of 2048, since other header text counts too.
  const Case cases[] = {
      {"/big?n=1000", HttpCallError::kNone},
      {"/big?n=1001", HttpCallError::kTooLarge},
      {"/bighead?n=1000", HttpCallError::kNone},
      {"/bighead?n=3000", HttpCallError::kTooLarge},
  };
  for (const Case& c : cases) {
    HttpCallResult r = Call(client, server.Url("127.0.0.1", c.path));
    EXPECT_EQ(r.error, c.want) << c.path << ": " << r.error_text;
  }
  HttpClient default_client(ioc_.get_executor(), {});
  // The default body limit is 1 MiB, again inclusive: 1048576 bytes pass and one more fails.
  EXPECT_TRUE(Call(default_client, server.Url("127.0.0.1", "/big?n=1048576")).Ok());
  EXPECT_EQ(Call(default_client, server.Url("127.0.0.1", "/big?n=1048577")).error, HttpCallError::kTooLarge);
}

TEST_F(HttpClientTest, BadAddressesAndRefusedConnections) {
  HttpClient client(ioc_.get_executor(), {});
  // These fail as addresses: empty text, another scheme, a missing host, no scheme at all, and
  // user information before the host.
  for (const char* url : {"", "ftp://127.0.0.1/x", "http:///path", "not a url", "http://user@127.0.0.1/"}) {
    EXPECT_EQ(Call(client, url).error, HttpCallError::kBadUrl) << url;
  }
  int port = 0;
  {
    LoopbackServer gone;  // a port that was just free and is closed again
    port = std::stoi(gone.Url("", "").substr(8));
  }
  HttpCallResult r = Call(client, "http://127.0.0.1:" + std::to_string(port) + "/ok");
  EXPECT_EQ(r.error, HttpCallError::kTransport) << r.error_text;
  // The top-level domain .invalid is reserved and does not resolve; a failed lookup counts as a
  // transport error.
  r = Call(client, "http://no-such-host.invalid/ok");
  EXPECT_EQ(r.error, HttpCallError::kTransport) << r.error_text;
}

TEST_F(HttpClientTest, ConcurrentCallsShareABoundedPool) {
  LoopbackServer server;
  HttpClientOptions options;
  options.max_connections_per_host = 2;
  HttpClient client(ioc_.get_executor(), options);
  std::vector<std::future<HttpCallResult>> calls;
  for (int i = 0; i < 6; ++i) {
    HttpCall call{"GET", server.Url("127.0.0.1", "/slow?ms=150"), {}, ""};
    // All six calls are started before any is awaited. With two connections and 150 ms each they
    // need about three rounds, or 450 ms, well within the 5 s deadline that also covers the wait
    // for a connection.
    calls.push_back(asio::co_spawn(ioc_, client.Send(std::move(call), Clock::now() + 5s), asio::use_future));
  }
  for (auto& call : calls) {
    HttpCallResult r = call.get();
    EXPECT_TRUE(r.Ok()) << r.error_text;
    EXPECT_EQ(r.body, "slow");
  }
  common::JsonValue stats = Stats(server);
  EXPECT_EQ(Connections(stats), 2);
  // Two active at once shows that the pool used its full limit and did not run the calls one by
  // one.
  EXPECT_EQ(stats.Find("max_active")->AsNumber(), 2);

  // A call that finds every connection busy waits no longer than its deadline.
  HttpClientOptions one;
  one.max_connections_per_host = 1;
  HttpClient single(ioc_.get_executor(), one);
  HttpCall busy{"GET", server.Url("127.0.0.1", "/slow?ms=1000"), {}, ""};
  auto first = asio::co_spawn(ioc_, single.Send(std::move(busy), Clock::now() + 5s), asio::use_future);
  // Lets the slow call take the single connection first. It holds it for about 1000 ms, while the
  // next call gives up roughly 300 ms after the start.
  std::this_thread::sleep_for(100ms);
  HttpCallResult waited = Call(single, server.Url("127.0.0.1", "/ok"), 200ms);
  EXPECT_EQ(waited.error, HttpCallError::kTimeout) << waited.error_text;
  EXPECT_TRUE(first.get().Ok());
  // The call that timed out while waiting must not leave the pool blocked.
  EXPECT_TRUE(Call(single, server.Url("127.0.0.1", "/ok")).Ok());
}

// A CA and a certificate for "localhost" signed by it, made for the run.
class TlsFiles {
 public:
  TlsFiles() {
    // The process id and clock value keep test runs in parallel from sharing a directory.
    dir_ = std::filesystem::temp_directory_path() / ("http-client-tls-" + std::to_string(getpid()) + "-" +
                                                     std::to_string(Clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir_);
    // The host name is checked against this extension, which has to be passed in when the
    // certificate is signed.
    std::ofstream(dir_ / "leaf.ext") << "subjectAltName=DNS:localhost\n";
    const std::string d = dir_.string();
    // The commands are chained with &&, so one failing step makes the whole script fail. The keys
    // are left unencrypted so that the server can load them without a passphrase.
    const std::string script =
        "cd '" + d +
        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out "
        "ca.pem "
        "-days 2 -subj /CN=tovira-test-ca 2>/dev/null"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key -out leaf.csr "
        "-subj /CN=localhost 2>/dev/null"
        " && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem -days 2 "
        "-extfile leaf.ext 2>/dev/null";
    if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl failed");
  }
  ~TlsFiles() { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

TEST_F(HttpClientTest, TlsVerifiesTheChainAndTheHostName) {
  TlsFiles files;
  // Declared after the files, so the server is stopped before its certificate and key are deleted.
  LoopbackServer server({"--tls", files.Path("leaf.pem"), files.Path("leaf.key")});
  HttpClientOptions options;
  options.extra_ca_file = files.Path("ca.pem");
  HttpClient client(ioc_.get_executor(), options);

  // Trusted through the extra CA, reached by name (resolved), kept alive.
  for (int i = 0; i < 2; ++i) {
    HttpCallResult r = Call(client, server.Url("localhost", "/echo", "https"), 3s, "POST", "tls body");
    ASSERT_TRUE(r.Ok()) << r.error_text;
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "tls body");
  }
  // Two calls over one connection show that TLS connections are kept alive too.
  EXPECT_EQ(client.Stats().connections_opened, 1u);

  // The certificate names "localhost", not the address.
  HttpCallResult r = Call(client, server.Url("127.0.0.1", "/ok", "https"));
  EXPECT_EQ(r.error, HttpCallError::kTransport) << r.error_text;
  // Without the extra CA the chain is not trusted.
  HttpClient untrusting(ioc_.get_executor(), {});
  r = Call(untrusting, server.Url("localhost", "/ok", "https"));
  EXPECT_EQ(r.error, HttpCallError::kTransport) << r.error_text;
  // Neither refused call reached the server.
  EXPECT_EQ(Count(Stats(server, files.Path("ca.pem")), "/ok"), 0);

  HttpClientOptions missing;
  missing.extra_ca_file = files.Path("no-such-ca.pem");
  // An unreadable CA file is reported when the client is constructed, not at its first call.
  EXPECT_THROW(HttpClient(ioc_.get_executor(), missing), std::runtime_error);
}

}  // namespace
}  // namespace net
