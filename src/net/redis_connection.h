#pragma once

#include <hiredis/read.h>

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/task_group.h"
#include "net/redis_reply.h"

namespace metrics {
struct RedisServerSeries;
}  // namespace metrics

namespace net {

// Where the state changes of a Redis server are reported ("lost" when its
// last answering connection ends, "back" when one answers again), one line
// each. Installed at start-up; the default is a rate-limited warning.
void SetRedisStateReport(std::function<void(const std::string& line)> report);

struct RedisOptions {
  std::string host = "127.0.0.1";
  std::string port = "6379";
  // Sent with AUTH after every connect when not empty. Never logged.
  std::string password;
  // Bounds one connect attempt: TCP connect, AUTH and SELECT together.
  std::chrono::milliseconds connect_timeout{1000};
  // Bounds one call, from the moment it is issued until its reply arrives.
  std::chrono::milliseconds command_timeout{1000};
  // Back-off between reconnect attempts while the server is down: doubles
  // from the first value up to the second.
  std::chrono::milliseconds reconnect_min{100};
  std::chrono::milliseconds reconnect_max{2000};
};

// Commands a connection sends after AUTH and SELECT on every connect, before
// any call, and what to do with their results once the connect succeeded.
struct RedisSetup {
  std::vector<RedisCommand> commands;
  std::function<void(std::vector<RedisResult>)> done;
};

// What the owner of a connection learns about its sessions. All of them run
// on the connection's strand and must not block.
struct RedisHooks {
  // Asked on every connect attempt; empty: nothing to send.
  std::function<RedisSetup()> setup;
  // An established connection was lost (it reconnects on its own).
  std::function<void()> lost;
  // Replies nobody asked for (a subscribed connection's messages). Without
  // it such a reply is a protocol error that drops the connection.
  std::function<void(RedisReply)> push;
};

// The error texts of the client's own failures.
inline constexpr const char* kRedisTimeout = "redis: i/o timeout";
inline constexpr const char* kRedisClosed = "redis: client is closed";

// One pipelined connection to a Redis server.
//
// Any coroutine on any thread may issue commands; they are queued on the
// connection's strand, written in batches (everything queued while the
// previous write was in flight goes out in one write) and answered in FIFO
// order as the replies arrive. The connection re-establishes itself in the
// background: after a break it reconnects at once, and while the server
// refuses (or does not finish the handshake) it retries with a growing
// back-off. From a failed connect attempt until the next successful one the
// server is known to be down, and calls fail at once with the last connect
// error instead of waiting for their time-out.
//
// A call that gets no reply within `command_timeout` fails with
// kRedisTimeout; since a lost reply would shift every later reply onto the
// wrong caller, the connection is then dropped (the other calls in flight on
// it fail) and re-established.
class RedisConnection : public std::enable_shared_from_this<RedisConnection> {
 public:
  static std::shared_ptr<RedisConnection> Create(boost::asio::any_io_executor executor, RedisOptions options,
                                                 RedisHooks hooks = {});
  ~RedisConnection();

  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // Starts connecting in the background.
  void Start();

  // Fails every queued call with kRedisClosed and stops reconnecting.
  void Close();

  // Sends `commands` back to back and completes with one result per command,
  // in order. Never throws for I/O failures: they come back as error texts.
  boost::asio::awaitable<std::vector<RedisResult>> Execute(std::vector<RedisCommand> commands);

  // True from a failed connect attempt until the next successful one, and
  // after Close: a hint for the pool, readable from any thread.
  bool LooksDown() const { return down_hint_.load(std::memory_order_relaxed); }

 private:
  using Clock = std::chrono::steady_clock;
  using Completion = common::PostedCompletion<std::vector<RedisResult>>;

  struct Request {
    std::string bytes;  // the formatted commands
    std::size_t count = 0;
    Clock::time_point deadline;
    std::vector<RedisResult> results;
    std::unique_ptr<Completion> completion;
  };
  using RequestPtr = std::unique_ptr<Request>;

  enum class State { kIdle, kConnecting, kUp, kDown, kClosed };

  RedisConnection(boost::asio::any_io_executor executor, RedisOptions options, RedisHooks hooks);

  // From any thread: hands the request to the strand.
  void Submit(RequestPtr request);

  // All of the following run on strand_.
  void Drain();
  void Enqueue(RequestPtr request);
  void Complete(RequestPtr request);
  void Fail(RequestPtr request, const std::string& error);
  void FailAll(std::deque<RequestPtr>& requests, const std::string& error);
  void Break(const std::string& error);
  void StartWriting();
  void OnWritten(const boost::system::error_code& ec, std::uint64_t generation);
  void ArmWatchdog(Clock::time_point deadline);
  void ExpireRequests(Clock::time_point now);
  Clock::time_point EarliestDeadline() const;
  bool Deliver(void* reply);

  boost::asio::awaitable<void> Run();
  boost::asio::awaitable<std::string> Connect();
  boost::asio::awaitable<std::string> Handshake();
  boost::asio::awaitable<std::string> ReadOne(RedisReply* reply);
  boost::asio::awaitable<std::string> ReadReplies();
  boost::asio::awaitable<void> Watch();

  std::string Address() const;
  // A connection of this server came up, or the one that was up ended.
  void ReportUp();
  void ReportLost(const std::string& error);

  boost::asio::any_io_executor executor_;
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  const RedisOptions options_;
  const RedisHooks hooks_;
  metrics::RedisServerSeries& server_;  // this server's series, shared by its connections
  // The setup of the connect attempt under way, reported once it succeeds.
  std::function<void(std::vector<RedisResult>)> setup_done_;
  std::vector<RedisResult> setup_results_;

  boost::asio::ip::tcp::resolver resolver_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer connect_timer_;
  boost::asio::steady_timer backoff_timer_;
  boost::asio::steady_timer watchdog_;

  State state_ = State::kIdle;
  std::uint64_t generation_ = 0;  // one per established connection
  std::string down_error_;        // why the last connect attempt failed
  bool known_down_ = false;       // from a failed attempt until a successful one
  std::string break_error_;       // why the current connection was dropped
  bool connect_timed_out_ = false;
  std::uint64_t connect_attempt_ = 0;
  bool writing_ = false;

  std::deque<RequestPtr> unsent_;  // queued, not yet written
  std::string unsent_bytes_;       // their commands, back to back
  std::string writing_bytes_;      // the batch being written
  std::deque<RequestPtr> sent_;    // written, waiting for replies (FIFO)
  std::size_t front_replies_ = 0;  // replies already in for sent_.front()

  std::unique_ptr<redisReader, void (*)(redisReader*)> reader_;
  std::vector<char> read_buffer_;

  std::atomic<bool> down_hint_{false};

  // Requests handed over from other threads, waiting for Drain.
  std::mutex inbox_mutex_;
  std::vector<RequestPtr> inbox_;
  bool drain_posted_ = false;
};

}  // namespace net
