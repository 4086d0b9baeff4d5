#include "net/redis_connection.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <utility>

#include "common/console.h"
#include "metrics/metrics.h"

namespace net {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadChunk = 64 * 1024;

// hiredis's reader builds the reply tree through these callbacks straight
// into our own type. A nested element lives inside its parent's vector
// (sized when the array header arrives), so only a top-level reply is ever
// allocated on its own and only that one is handed to freeObject.
RedisReply* Place(const redisReadTask* task) {
  if (task->parent != nullptr) {
    auto* parent = static_cast<RedisReply*>(task->parent->obj);
    return &parent->elements[static_cast<std::size_t>(task->idx)];
  }
  return new RedisReply();
}

void* CreateString(const redisReadTask* task, char* str, size_t len) {
  RedisReply* r = Place(task);
  switch (task->type) {
    case REDIS_REPLY_ERROR:
      r->type = RedisReply::Type::kError;
      break;
    case REDIS_REPLY_STATUS:
      r->type = RedisReply::Type::kStatus;
      break;
    default:
      r->type = RedisReply::Type::kString;
  }
  r->str.assign(str, len);
  return r;
}

void* CreateArray(const redisReadTask* task, int elements) {
  RedisReply* r = Place(task);
  r->type = RedisReply::Type::kArray;
  r->elements.resize(static_cast<std::size_t>(elements));
  return r;
}

void* CreateInteger(const redisReadTask* task, long long value) {
  RedisReply* r = Place(task);
  r->type = RedisReply::Type::kInteger;
  r->integer = value;
  return r;
}

void* CreateNil(const redisReadTask* task) {
  RedisReply* r = Place(task);
  r->type = RedisReply::Type::kNil;
  return r;
}

void FreeReply(void* reply) { delete static_cast<RedisReply*>(reply); }

redisReplyObjectFunctions kReplyFunctions = {CreateString, CreateArray, CreateInteger, CreateNil, FreeReply};

redisReader* NewReader() {
  redisReader* reader = redisReaderCreateWithFunctions(&kReplyFunctions);
  if (reader == nullptr) throw std::bad_alloc();
  return reader;
}

// Appends the protocol form of `command` to `out`.
void Format(const RedisCommand& command, std::string& out) {
  constexpr std::size_t kInline = 8;
  const char* inline_argv[kInline];
  size_t inline_lengths[kInline];
  std::vector<const char*> heap_argv;
  std::vector<size_t> heap_lengths;
  const char** argv = inline_argv;
  size_t* lengths = inline_lengths;
  if (command.size() > kInline) {
    heap_argv.resize(command.size());
    heap_lengths.resize(command.size());
    argv = heap_argv.data();
    lengths = heap_lengths.data();
  }
  for (std::size_t i = 0; i < command.size(); ++i) {
    argv[i] = command[i].data();
    lengths[i] = command[i].size();
  }
  char* formatted = nullptr;
  const int n = redisFormatCommandArgv(&formatted, static_cast<int>(command.size()), argv, lengths);
  if (n < 0 || formatted == nullptr) throw std::bad_alloc();
  out.append(formatted, static_cast<std::size_t>(n));
  redisFreeCommand(formatted);
}

RedisResult ToResult(RedisReply reply) {
  RedisResult result;
  if (reply.type == RedisReply::Type::kError) {
    result.error = std::move(reply.str);
  } else if (reply.type == RedisReply::Type::kNil) {
    result.error = kRedisNil;
  } else {
    result.reply = std::move(reply);
  }
  return result;
}

std::string IoError(const boost::system::error_code& ec) { return "redis: " + ec.message(); }

}  // namespace

std::shared_ptr<RedisConnection> RedisConnection::Create(asio::any_io_executor executor, RedisOptions options,
                                                         RedisHooks hooks) {
  return std::shared_ptr<RedisConnection>(
      new RedisConnection(std::move(executor), std::move(options), std::move(hooks)));
}

RedisConnection::RedisConnection(asio::any_io_executor executor, RedisOptions options, RedisHooks hooks)
    : executor_(executor),
      strand_(asio::make_strand(executor)),
      options_(std::move(options)),
      hooks_(std::move(hooks)),
      server_(metrics::Process().redis_servers.Server(options_.host + ":" + options_.port)),
      resolver_(strand_),
      socket_(strand_),
      connect_timer_(strand_),
      backoff_timer_(strand_),
      watchdog_(strand_, Clock::time_point::max()),
      reader_(NewReader(), redisReaderFree),
      read_buffer_(kReadChunk) {}

RedisConnection::~RedisConnection() = default;

std::string RedisConnection::Address() const { return options_.host + ":" + options_.port; }

namespace {

std::mutex report_mutex;
std::function<void(const std::string&)>& StateReport() {
  static auto* report =
      new std::function<void(const std::string&)>([](const std::string& line) { common::Warn(line); });
  return *report;
}

void Report(const std::string& line) {
  std::function<void(const std::string&)> report;
  {
    std::lock_guard lock(report_mutex);
    report = StateReport();
  }
  if (report) report(line);
}

}  // namespace

void SetRedisStateReport(std::function<void(const std::string& line)> report) {
  std::lock_guard lock(report_mutex);
  StateReport() = std::move(report);
}

void RedisConnection::ReportUp() {
  server_.connections_up.Add();
  if (server_.lost.exchange(false)) Report("redis " + Address() + ": connection back");
}

void RedisConnection::ReportLost(const std::string& error) {
  server_.connections_up.Sub();
  if (server_.connections_up.Value() == 0 && !server_.lost.exchange(true)) {
    Report("redis " + Address() + ": connection lost: " + error);
  }
}

void RedisConnection::Start() {
  asio::post(strand_, [self = shared_from_this()] {
    if (self->state_ != State::kIdle) return;
    self->state_ = State::kConnecting;
    asio::co_spawn(self->strand_, self->Run(), asio::detached);
    asio::co_spawn(self->strand_, self->Watch(), asio::detached);
  });
}

void RedisConnection::Close() {
  asio::post(strand_, [self = shared_from_this()] {
    if (self->state_ == State::kClosed) return;
    self->state_ = State::kClosed;
    self->down_hint_ = true;
    boost::system::error_code ignored;
    self->socket_.close(ignored);
    self->resolver_.cancel();
    self->connect_timer_.cancel();
    self->backoff_timer_.cancel();
    self->watchdog_.cancel();
    self->unsent_bytes_.clear();
    self->FailAll(self->sent_, kRedisClosed);
    self->FailAll(self->unsent_, kRedisClosed);
  });
}

asio::awaitable<std::vector<RedisResult>> RedisConnection::Execute(std::vector<RedisCommand> commands) {
  auto request = std::make_unique<Request>();
  request->count = commands.size();
  // Formatting happens on the caller's thread, outside the strand.
  for (const auto& command : commands) Format(command, request->bytes);
  if (request->count == 0) co_return std::vector<RedisResult>{};
  // Named, not written inside the co_await: GCC 12 destroys the by-value
  // captures of a lambda temporary in a co_await expression twice.
  auto initiation = [self = shared_from_this(), &request](auto handler) {
    request->completion = Completion::Make(std::move(handler));
    self->Submit(std::move(request));
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::vector<RedisResult>)>(
      std::move(initiation), asio::use_awaitable);
}

void RedisConnection::Submit(RequestPtr request) {
  // One strand hop per batch, not per command: everything submitted before
  // the drain runs (typically every coroutine resumed in the same turn of
  // the event loop) is queued, and then written, together.
  bool post_drain = false;
  {
    std::lock_guard lock(inbox_mutex_);
    inbox_.push_back(std::move(request));
    post_drain = !drain_posted_;
    drain_posted_ = true;
  }
  if (post_drain) asio::post(strand_, [self = shared_from_this()] { self->Drain(); });
}

void RedisConnection::Drain() {
  std::vector<RequestPtr> batch;
  {
    std::lock_guard lock(inbox_mutex_);
    batch.swap(inbox_);
    drain_posted_ = false;
  }
  for (auto& request : batch) Enqueue(std::move(request));
  if (state_ == State::kUp && !writing_ && !unsent_.empty()) StartWriting();
}

void RedisConnection::Enqueue(RequestPtr request) {
  switch (state_) {
    case State::kClosed:
      return Fail(std::move(request), kRedisClosed);
    case State::kDown:
      return Fail(std::move(request), down_error_);
    case State::kConnecting:
      // Retrying a server that refused or did not answer the last attempt:
      // fail now rather than queue behind a handshake that may never end.
      if (known_down_) return Fail(std::move(request), down_error_);
      break;
    case State::kIdle:
      return Fail(std::move(request), "redis: connection not started");
    default:
      break;
  }
  request->deadline = Clock::now() + options_.command_timeout;
  request->results.reserve(request->count);
  unsent_bytes_ += request->bytes;
  ArmWatchdog(request->deadline);
  unsent_.push_back(std::move(request));
}

void RedisConnection::Complete(RequestPtr request) {
  // The caller resumes through its own executor, never inside our strand.
  request->completion->Post(std::move(request->results));
}

void RedisConnection::Fail(RequestPtr request, const std::string& error) {
  metrics::RedisSeries& series = metrics::Process().redis;
  series.calls.Add();
  series.errors.Add();
  server_.errors.Add();
  if (error == kRedisTimeout) series.timeouts.Add();
  // Replies that already arrived for a batch are kept.
  const std::size_t have = request->results.size();
  request->results.resize(request->count);
  for (std::size_t i = have; i < request->count; ++i) request->results[i].error = error;
  Complete(std::move(request));
}

void RedisConnection::FailAll(std::deque<RequestPtr>& requests, const std::string& error) {
  // The first request of sent_ may already hold some of its replies; those
  // are kept and only the missing ones fail.
  while (!requests.empty()) {
    RequestPtr request = std::move(requests.front());
    requests.pop_front();
    Fail(std::move(request), error);
  }
  front_replies_ = 0;
}

void RedisConnection::Break(const std::string& error) {
  if (state_ != State::kUp) return;
  state_ = State::kConnecting;
  break_error_ = error;
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void RedisConnection::ArmWatchdog(Clock::time_point deadline) {
  // Moving the expiry cancels the watchdog's current wait; it then re-arms
  // itself for the earliest deadline.
  if (deadline < watchdog_.expiry()) watchdog_.expires_at(deadline);
}

RedisConnection::Clock::time_point RedisConnection::EarliestDeadline() const {
  // Requests are queued in deadline order, and everything in sent_ was
  // queued before anything in unsent_.
  if (!sent_.empty()) return sent_.front()->deadline;
  if (!unsent_.empty()) return unsent_.front()->deadline;
  return Clock::time_point::max();
}

void RedisConnection::ExpireRequests(Clock::time_point now) {
  if (!sent_.empty() && sent_.front()->deadline <= now) {
    while (!sent_.empty() && sent_.front()->deadline <= now) {
      RequestPtr request = std::move(sent_.front());
      sent_.pop_front();
      Fail(std::move(request), kRedisTimeout);
      front_replies_ = 0;
    }
    Break("redis: connection dropped after a time-out");
  }
  std::size_t expired_bytes = 0;
  while (!unsent_.empty() && unsent_.front()->deadline <= now) {
    RequestPtr request = std::move(unsent_.front());
    unsent_.pop_front();
    expired_bytes += request->bytes.size();
    Fail(std::move(request), kRedisTimeout);
  }
  unsent_bytes_.erase(0, expired_bytes);
}

asio::awaitable<void> RedisConnection::Watch() {
  auto self = shared_from_this();
  while (state_ != State::kClosed) {
    co_await watchdog_.async_wait(kTuple);
    if (state_ == State::kClosed) break;
    ExpireRequests(Clock::now());
    watchdog_.expires_at(EarliestDeadline());
  }
}

void RedisConnection::StartWriting() {
  writing_ = true;
  writing_bytes_.clear();
  std::swap(writing_bytes_, unsent_bytes_);
  // Into sent_ before the write: a reply can be read before the write's
  // completion runs.
  for (auto& request : unsent_) sent_.push_back(std::move(request));
  unsent_.clear();
  asio::async_write(socket_, asio::buffer(writing_bytes_),
                    asio::bind_executor(strand_, [self = shared_from_this(), generation = generation_](
                                                     boost::system::error_code ec, std::size_t) {
                      self->OnWritten(ec, generation);
                    }));
}

void RedisConnection::OnWritten(const boost::system::error_code& ec, std::uint64_t generation) {
  writing_ = false;
  if (ec) {
    if (generation == generation_) Break(IoError(ec));
  }
  // Whatever queued meanwhile goes out as the next batch; on a newer
  // connection too, if one came up while this write was finishing.
  if (state_ == State::kUp && !unsent_.empty()) StartWriting();
}

bool RedisConnection::Deliver(void* raw) {
  std::unique_ptr<RedisReply> reply(static_cast<RedisReply*>(raw));
  if (sent_.empty()) {
    if (!hooks_.push) return false;  // a reply nobody asked for
    hooks_.push(std::move(*reply));
    return true;
  }
  Request& front = *sent_.front();
  front.results.push_back(ToResult(std::move(*reply)));
  if (++front_replies_ == front.count) {
    metrics::RedisSeries& series = metrics::Process().redis;
    series.calls.Add();
    // The deadline was set a time-out after the call was queued.
    series.latency.Observe(Clock::now() - (front.deadline - options_.command_timeout));
    RequestPtr done = std::move(sent_.front());
    sent_.pop_front();
    front_replies_ = 0;
    Complete(std::move(done));
  }
  return true;
}

asio::awaitable<std::string> RedisConnection::ReadReplies() {
  const std::uint64_t generation = generation_;
  for (;;) {
    void* reply = nullptr;
    while (redisReaderGetReply(reader_.get(), &reply) == REDIS_OK && reply != nullptr) {
      if (!Deliver(reply)) co_return "redis: unexpected reply from the server";
      reply = nullptr;
    }
    if (reader_->err != 0) co_return std::string("redis: protocol error: ") + reader_->errstr;
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(read_buffer_), kTuple);
    if (state_ != State::kUp || generation != generation_) co_return break_error_;
    if (ec) co_return IoError(ec);
    redisReaderFeed(reader_.get(), read_buffer_.data(), n);
  }
}

asio::awaitable<std::string> RedisConnection::ReadOne(RedisReply* out) {
  for (;;) {
    void* reply = nullptr;
    if (redisReaderGetReply(reader_.get(), &reply) != REDIS_OK) {
      co_return std::string("redis: protocol error: ") + reader_->errstr;
    }
    if (reply != nullptr) {
      std::unique_ptr<RedisReply> owned(static_cast<RedisReply*>(reply));
      *out = std::move(*owned);
      co_return std::string();
    }
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(read_buffer_), kTuple);
    if (ec) co_return IoError(ec);
    redisReaderFeed(reader_.get(), read_buffer_.data(), n);
  }
}

asio::awaitable<std::string> RedisConnection::Connect() {
  reader_.reset(NewReader());
  setup_done_ = nullptr;
  connect_timed_out_ = false;
  const std::uint64_t attempt = ++connect_attempt_;
  connect_timer_.expires_after(options_.connect_timeout);
  connect_timer_.async_wait(
      asio::bind_executor(strand_, [self = shared_from_this(), attempt](boost::system::error_code ec) {
        if (ec || attempt != self->connect_attempt_ || self->state_ != State::kConnecting) return;
        self->connect_timed_out_ = true;
        self->resolver_.cancel();
        boost::system::error_code ignored;
        self->socket_.close(ignored);
      }));

  std::string error = co_await Handshake();
  connect_timer_.cancel();
  ++connect_attempt_;  // a time-out that already fired no longer applies
  if (connect_timed_out_) error = "redis: connect to " + Address() + ": i/o timeout";
  if (!error.empty()) {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }
  co_return error;
}

asio::awaitable<std::string> RedisConnection::Handshake() {
  auto [rec, endpoints] = co_await resolver_.async_resolve(options_.host, options_.port, kTuple);
  if (rec) co_return "redis: resolve " + Address() + ": " + rec.message();
  auto [cec, endpoint] = co_await asio::async_connect(socket_, endpoints, kTuple);
  if (cec) co_return "redis: connect to " + Address() + ": " + cec.message();
  boost::system::error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);

  // Authentication and database selection go out together.
  std::vector<std::string> steps;
  std::string hello;
  if (!options_.password.empty()) {
    Format({"AUTH", options_.password}, hello);
    steps.push_back("AUTH");
  }
  Format({"SELECT", "0"}, hello);
  steps.push_back("SELECT");
  RedisSetup setup = hooks_.setup ? hooks_.setup() : RedisSetup{};
  for (const auto& command : setup.commands) Format(command, hello);
  auto [wec, wn] = co_await asio::async_write(socket_, asio::buffer(hello), kTuple);
  if (wec) co_return IoError(wec);
  for (const auto& step : steps) {
    RedisReply reply;
    std::string error = co_await ReadOne(&reply);
    if (!error.empty()) co_return error;
    // The server's text names the failure; it never echoes the password.
    if (reply.type == RedisReply::Type::kError) co_return "redis: " + step + " failed: " + reply.str;
  }
  // The owner judges its own commands' answers: an error there does not
  // fail the connection.
  std::vector<RedisResult> results;
  for (std::size_t i = 0; i < setup.commands.size(); ++i) {
    RedisReply reply;
    std::string error = co_await ReadOne(&reply);
    if (!error.empty()) co_return error;
    results.push_back(ToResult(std::move(reply)));
  }
  setup_done_ = std::move(setup.done);
  setup_results_ = std::move(results);
  co_return std::string();
}

asio::awaitable<void> RedisConnection::Run() {
  auto self = shared_from_this();
  std::chrono::milliseconds backoff{0};
  while (state_ != State::kClosed) {
    state_ = State::kConnecting;
    std::string error = co_await Connect();
    if (state_ == State::kClosed) break;
    if (!error.empty()) {
      // A server that never answered is reported by the start-up ping; its
      // first answer is then "back".
      if (server_.connections_up.Value() == 0) server_.lost.store(true);
      state_ = State::kDown;
      down_error_ = error;
      known_down_ = true;
      down_hint_ = true;
      // Nobody waits on a server that is known to be down.
      unsent_bytes_.clear();
      FailAll(unsent_, error);
      backoff = std::clamp(backoff * 2, options_.reconnect_min, options_.reconnect_max);
      backoff_timer_.expires_after(backoff);
      co_await backoff_timer_.async_wait(kTuple);
      continue;
    }
    backoff = std::chrono::milliseconds{0};
    ++generation_;
    break_error_.clear();
    state_ = State::kUp;
    known_down_ = false;
    down_hint_ = false;
    ReportUp();
    if (setup_done_) std::exchange(setup_done_, nullptr)(std::move(setup_results_));
    if (!unsent_.empty() && !writing_) StartWriting();
    std::string lost = co_await ReadReplies();
    if (state_ == State::kClosed) {
      server_.connections_up.Sub();
      break;
    }
    if (hooks_.lost) hooks_.lost();
    if (!break_error_.empty()) lost = break_error_;
    ReportLost(lost);
    state_ = State::kConnecting;
    boost::system::error_code ignored;
    socket_.close(ignored);
    FailAll(sent_, lost);
    // Reconnect at once: a server that only dropped us is likely back.
  }
}

}  // namespace net
