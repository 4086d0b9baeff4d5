#include "analytics/clickConnect/click_connect.h"

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <variant>

#include "analytics/clickConnect/shipper.h"
#include "analytics/clickConnect/spool.h"
#include "common/console.h"
#include "common/task_group.h"
#include "configuration/settings.h"
#include "metrics/metrics.h"

namespace analytics::clickConnect {
namespace {

namespace asio = boost::asio;
using net::clickhouse::Client;
using net::clickhouse::Row;

// One admitted request: a row for a table, or (no table) a request to open
// and ping the connection.
struct Pending {
  const Table* table = nullptr;
  Row row;
  std::size_t bytes = 0;  // of `row`, counted against the queue's byte bound
  std::unique_ptr<common::PostedCompletion<Status>> done;
  // Keeps the caller's context running until its answer has been posted.
  asio::any_io_executor work;
};

// The memory a queued row holds: its values and the text they own.
std::size_t RowBytes(const Row& row) {
  std::size_t bytes = sizeof(Row) + row.size() * sizeof(net::clickhouse::Value);
  for (const auto& value : row) {
    if (const auto* text = std::get_if<std::string>(&value)) bytes += text->size();
  }
  return bytes;
}

template <typename Handler>
Pending MakePending(const Table* table, Row row, Handler handler, const asio::any_io_executor& fallback) {
  asio::any_io_executor work = asio::prefer(asio::get_associated_executor(handler, fallback),
                                            asio::execution::outstanding_work.tracked);
  const std::size_t bytes = RowBytes(row);
  return Pending{table, std::move(row), bytes, common::PostedCompletion<Status>::Make(std::move(handler)),
                 std::move(work)};
}

void Complete(Pending& pending, Status status) {
  pending.done->Post(std::move(status));
  pending.work = asio::any_io_executor();
}

std::string RowsText(std::size_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

enum class Backoff { kRespect, kIgnore };

// The one completion of a batch: answered once each of its rows is, with the
// first failure if any.
class BatchDone {
 public:
  BatchDone(std::size_t rows, std::unique_ptr<common::PostedCompletion<Status>> done, asio::any_io_executor work)
      : left_(rows), done_(std::move(done)), work_(std::move(work)) {}

  void Finish(std::size_t rows, const Status& status) {
    std::unique_lock lock(mu_);
    if (!status.ok() && status_.ok()) status_ = status;
    left_ -= std::min(rows, left_);
    if (left_ > 0 || !done_) return;
    auto done = std::move(done_);
    Status result = status_;
    lock.unlock();
    done->Post(std::move(result));
    work_ = asio::any_io_executor();
  }

 private:
  std::mutex mu_;
  std::size_t left_;
  Status status_ = Status::Ok();
  std::unique_ptr<common::PostedCompletion<Status>> done_;
  asio::any_io_executor work_;
};

}  // namespace

net::clickhouse::Options ConnectionOptions(const configuration::Settings& settings) {
  net::clickhouse::Options options;
  options.host = settings.click_host;
  options.port = settings.click_port;
  options.database = settings.clickDb_name;
  options.user = settings.click_user;
  options.password = settings.click_pass;
  options.connect_timeout = std::chrono::milliseconds(settings.click_connect_timeout_ms);
  options.io_timeout = std::chrono::milliseconds(settings.click_timeout_ms);
  return options;
}

spool::SpoolOptions SpoolOptionsFrom(const configuration::Settings& settings) {
  spool::SpoolOptions options;
  options.dir = settings.spool_dir.empty() ? settings.tovira_home + "/spool" : settings.spool_dir;
  options.sync_period = std::chrono::milliseconds(settings.spool_sync_ms);
  options.max_bytes = static_cast<std::uint64_t>(settings.spool_max_bytes);
  return options;
}

RecorderOptions RecorderOptionsFrom(const configuration::Settings& settings) {
  RecorderOptions options;
  options.queue_limit = static_cast<std::size_t>(settings.click_queue_limit);
  options.queue_limit_bytes = static_cast<std::size_t>(settings.click_queue_limit_bytes);
  options.reconnect_max = std::chrono::milliseconds(settings.click_reconnect_max_ms);
  options.reconnect_min = std::min(options.reconnect_min, options.reconnect_max);
  options.connection = [connection = ConnectionOptions(settings)] { return connection; };
  return options;
}

asio::awaitable<Status> ClickhouseConnection(Client& client, net::clickhouse::Options options) {
  Status status = co_await client.Connect(std::move(options));
  if (!status.ok()) co_return status;
  status = co_await client.Ping();
  if (!status.ok()) client.Close();
  co_return status;
}

struct Recorder::State {
  State(asio::any_io_executor executor, RecorderOptions opts)
      : strand(asio::make_strand(std::move(executor))), options(std::move(opts)) {
    if (!options.spool) return;
    ShipOptions ship;
    ship.connection = options.connection;
    ship.period = options.ship_period;
    ship.reconnect_max = options.reconnect_max;
    ship.block_rows = options.ship_block_rows;
    shipper = std::make_unique<Shipper>(options.spool, std::move(ship));
  }

  asio::strand<asio::any_io_executor> strand;
  const RecorderOptions options;
  std::unique_ptr<Shipper> shipper;

  // Shared between admitting callers and the writer.
  mutable std::mutex mu;
  std::deque<Pending> queue;
  std::size_t queued_bytes = 0;
  bool writing = false;
  RecorderStats stats;
  // The rows of the insert in flight, for a stop that cuts it short.
  const Table* in_flight_table = nullptr;
  const std::vector<Row>* in_flight_rows = nullptr;

  // Used only by the writer, which runs on the strand.
  std::unique_ptr<Client> client;
  std::chrono::steady_clock::time_point next_connect{};
  std::chrono::milliseconds delay{0};
  std::string last_connect_error;

  // A row goes to the log and is answered once it is synced; the direct
  // way takes it when the log cannot.
  static void Admit(const std::shared_ptr<State>& self, Pending pending) {
    if (!pending.table || !self->options.spool) {
      Enqueue(self, std::move(pending));
      return;
    }
    {
      std::lock_guard lock(self->mu);
      ++self->stats.queued_rows;
    }
    auto held = std::make_shared<Pending>(std::move(pending));
    const Table& table = *held->table;
    const bool taken = self->options.spool->Append(table.name, table.columns, {held->row},
                                                   [self, held](bool written) {
                                                     if (written) {
                                                       Complete(*held, Status::Ok());
                                                     } else {
                                                       Enqueue(self, std::move(*held), Counted::kYes);
                                                     }
                                                   });
    if (!taken) Enqueue(self, std::move(*held), Counted::kYes);
  }

  enum class Counted { kNo, kYes };

  // The rows of a batch: each table's rows go to the log in one append;
  // rows the log does not take go the direct way one by one, as Admit's do.
  static void AdmitBatch(const std::shared_ptr<State>& self, std::vector<TableRows> batch,
                         const std::shared_ptr<BatchDone>& done) {
    const asio::any_io_executor inner = self->strand.get_inner_executor();
    const auto one_by_one = [self, done, inner](const Table* table, std::vector<Row>& rows, Counted counted) {
      for (Row& row : rows) {
        auto finish = asio::bind_executor(inner, [done](Status status) { done->Finish(1, status); });
        Enqueue(self, MakePending(table, std::move(row), std::move(finish), inner), counted);
      }
    };
    for (TableRows& group : batch) {
      if (group.rows.empty()) continue;
      if (!self->options.spool) {
        one_by_one(group.table, group.rows, Counted::kNo);
        continue;
      }
      {
        std::lock_guard lock(self->mu);
        self->stats.queued_rows += group.rows.size();
      }
      auto held = std::make_shared<TableRows>(std::move(group));
      const Table& table = *held->table;
      const bool taken = self->options.spool->Append(
          table.name, table.columns, held->rows, [held, done, one_by_one](bool written) {
            if (written) {
              done->Finish(held->rows.size(), Status::Ok());
            } else {
              one_by_one(held->table, held->rows, Counted::kYes);
            }
          });
      if (!taken) one_by_one(held->table, held->rows, Counted::kYes);
    }
  }

  static void Enqueue(const std::shared_ptr<State>& self, Pending pending, Counted counted = Counted::kNo) {
    std::unique_lock lock(self->mu);
    std::string full;
    if (pending.table && self->queue.size() >= self->options.queue_limit) {
      full = RowsText(self->options.queue_limit) + " waiting";
    } else if (pending.table && self->queued_bytes + pending.bytes > self->options.queue_limit_bytes) {
      full = std::to_string(self->queued_bytes) + " of " + std::to_string(self->options.queue_limit_bytes) +
             " bytes waiting, this row " + std::to_string(pending.bytes);
    }
    if (!full.empty()) {
      lock.unlock();
      if (self->Spool(*pending.table, {pending.row}, "queue full")) {
        Complete(pending, Status::Ok());
        return;
      }
      lock.lock();
      ++self->stats.failed_rows;
      lock.unlock();
      const std::string line =
          "clickhouse: queue full (" + full + "), row for " + pending.table->name + " lost";
      common::Warn(line);
      Complete(pending, Status::Fail(line));
      return;
    }
    self->queued_bytes += pending.bytes;
    if (pending.table && counted == Counted::kNo) ++self->stats.queued_rows;
    self->queue.push_back(std::move(pending));
    const bool start_writer = !self->writing;
    self->writing = true;
    lock.unlock();
    if (start_writer) asio::co_spawn(self->strand, Write(self), asio::detached);
  }

  // Takes the next unit of work: the front entry and, for a row, every other
  // queued row of the same table, in queue order.
  bool TakeBatch(std::vector<Pending>& batch) {
    std::lock_guard lock(mu);
    if (queue.empty()) {
      writing = false;
      return false;
    }
    // The batch's rows leave the queue's bound; they are held until their
    // insert ends, one batch at a time.
    const Table* table = queue.front().table;
    if (!table) {
      queued_bytes -= queue.front().bytes;
      batch.push_back(std::move(queue.front()));
      queue.pop_front();
      return true;
    }
    std::deque<Pending> rest;
    for (auto& pending : queue) {
      if (pending.table == table) {
        queued_bytes -= pending.bytes;
        batch.push_back(std::move(pending));
      } else {
        rest.push_back(std::move(pending));
      }
    }
    queue.swap(rest);
    return true;
  }

  static asio::awaitable<void> Write(std::shared_ptr<State> self) {
    std::vector<Pending> batch;
    while (self->TakeBatch(batch)) {
      Status status;
      try {
        // Plain if: GCC 12 mishandles co_await inside a conditional expression.
        if (batch.front().table) {
          status = co_await self->InsertBatch(batch);
        } else {
          status = co_await self->OpenAndPing();
        }
      } catch (const std::exception& e) {
        if (self->client) self->client->Close();
        status = Status::Fail(std::string("clickhouse: ") + e.what());
        common::Out(status.error);
      }
      for (auto& pending : batch) Complete(pending, status);
      batch.clear();
    }
  }

  asio::awaitable<Status> Connect(Backoff backoff) {
    if (client && client->IsOpen() && !client->PeerClosed()) co_return Status::Ok();
    if (client) client->Close();
    const auto now = std::chrono::steady_clock::now();
    if (backoff == Backoff::kRespect && now < next_connect) {
      co_return Status::Fail("not connected (last attempt: " + last_connect_error + ")");
    }
    if (!client) client = std::make_unique<Client>(strand);
    net::clickhouse::Options connection =
        options.connection ? options.connection() : net::clickhouse::Options();
    Status status = co_await ClickhouseConnection(*client, std::move(connection));
    metrics::Process().clickhouse_up.Set(status.ok() ? 1 : 0);
    if (status.ok()) {
      delay = std::chrono::milliseconds(0);
    } else {
      delay = delay.count() == 0 ? options.reconnect_min : std::min(delay * 2, options.reconnect_max);
      next_connect = std::chrono::steady_clock::now() + delay;
      last_connect_error = status.error;
    }
    co_return status;
  }

  asio::awaitable<Status> OpenAndPing() {
    Status status = co_await Connect(Backoff::kIgnore);
    // A connection that was already open is checked with a ping too.
    if (status.ok()) status = co_await client->Ping();
    metrics::Process().clickhouse_up.Set(status.ok() ? 1 : 0);
    if (!status.ok()) {
      status.error = "clickhouse: " + status.error;
      common::Out(status.error);
    }
    co_return status;
  }

  asio::awaitable<Status> InsertBatch(std::vector<Pending>& batch) {
    const Table& table = *batch.front().table;
    std::vector<Row> rows;
    rows.reserve(batch.size());
    for (auto& pending : batch) rows.push_back(std::move(pending.row));

    {
      std::lock_guard lock(mu);
      in_flight_table = &table;
      in_flight_rows = &rows;
    }
    Status status = co_await Connect(Backoff::kRespect);
    if (status.ok()) {
      const auto started = std::chrono::steady_clock::now();
      status = co_await client->Insert(table.name, table.columns, rows);
      metrics::Process().clickhouse_insert_latency.Observe(metrics::Since(started));
      metrics::Process().clickhouse_up.Set(status.ok() ? 1 : 0);
    }
    {
      std::lock_guard lock(mu);
      in_flight_table = nullptr;
      in_flight_rows = nullptr;
      if (status.ok()) {
        ++stats.inserts;
        stats.rows += rows.size();
      }
    }
    if (status.ok()) co_return status;
    if (Spool(table, rows, "insert failed: " + status.error)) co_return Status::Ok();
    {
      std::lock_guard lock(mu);
      stats.failed_rows += rows.size();
    }
    status.error = "clickhouse: insert into " + table.name + " failed, " + RowsText(rows.size()) +
                   " lost: " + status.error;
    common::Out(status.error);
    co_return status;
  }

  // Hands rows that cannot be written now to the spool; false without one
  // or when it cannot take them.
  bool Spool(const Table& table, const std::vector<Row>& rows, const std::string& why) {
    if (!options.spool || !options.spool->Append(table.name, table.columns, rows)) return false;
    common::Warn("clickhouse: " + why + "; rows for " + table.name + " spooled");
    return true;
  }

  RecorderStats Stats() const {
    std::lock_guard lock(mu);
    RecorderStats counted = stats;
    counted.waiting_rows = queue.size();
    if (options.spool) {
      const spool::SpoolStats held = options.spool->Stats();
      counted.logged_rows = held.rows_written;
      counted.waiting_rows += held.rows_waiting;
    }
    if (shipper) {
      const ShipStats shipped = shipper->Stats();
      counted.shipped_rows = shipped.rows;
      counted.repeated_rows = shipped.repeated_rows;
      counted.rows += shipped.rows;
      counted.inserts += shipped.inserts;
    }
    return counted;
  }

  void SpoolQueued() {
    std::deque<Pending> queued;
    std::vector<Row> in_flight;
    const Table* in_flight_of = nullptr;
    {
      std::lock_guard lock(mu);
      queued.swap(queue);
      queued_bytes = 0;
      if (in_flight_rows) {
        in_flight = *in_flight_rows;
        in_flight_of = in_flight_table;
      }
    }
    std::size_t rows = in_flight.size();
    bool kept = !in_flight_of || Spool(*in_flight_of, in_flight, "stopping");
    for (auto& pending : queued) {
      if (!pending.table) continue;
      ++rows;
      kept = Spool(*pending.table, {pending.row}, "stopping") && kept;
    }
    // Rows spooled during the last sync period are written now too.
    if (options.spool) options.spool->Flush();
    if (rows == 0) return;
    common::Out("stopping: " + RowsText(rows) + " still waiting for ClickHouse " +
                (kept ? "written to the spool" : "not all written to the spool (printed above)"));
  }
};

Recorder::Recorder(asio::any_io_executor executor, RecorderOptions options)
    : state_(std::make_shared<State>(std::move(executor), std::move(options))) {}

Recorder::~Recorder() = default;

// Not coroutines themselves: the awaitable that async_initiate returns runs
// the initiation when awaited, with its own copies of the arguments.
asio::awaitable<Status> Recorder::Open() {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Status)>(
      [](auto handler, std::shared_ptr<State> state) {
        auto fallback = state->strand.get_inner_executor();
        State::Admit(state, MakePending(nullptr, Row{}, std::move(handler), fallback));
      },
      asio::use_awaitable, state_);
}

asio::awaitable<Status> Recorder::Insert(const Table& table, Row row) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Status)>(
      [](auto handler, std::shared_ptr<State> state, const Table* table, Row row) {
        auto fallback = state->strand.get_inner_executor();
        State::Admit(state, MakePending(table, std::move(row), std::move(handler), fallback));
      },
      asio::use_awaitable, state_, &table, std::move(row));
}

asio::awaitable<Status> Recorder::InsertBatch(std::vector<TableRows> batch) {
  std::size_t rows = 0;
  for (const TableRows& group : batch) rows += group.rows.size();
  if (rows == 0) co_return Status::Ok();
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Status)>(
      [](auto handler, std::shared_ptr<State> state, std::vector<TableRows> batch, std::size_t rows) {
        auto fallback = state->strand.get_inner_executor();
        asio::any_io_executor work = asio::prefer(asio::get_associated_executor(handler, fallback),
                                                  asio::execution::outstanding_work.tracked);
        auto done = std::make_shared<BatchDone>(rows, common::PostedCompletion<Status>::Make(std::move(handler)),
                                                std::move(work));
        State::AdmitBatch(state, std::move(batch), done);
      },
      asio::use_awaitable, state_, std::move(batch), rows);
}

RecorderStats Recorder::Stats() const { return state_->Stats(); }

void Recorder::ExportMetrics() const {
  metrics::Process().ReadClickhouseWith([state = state_] {
    const RecorderStats stats = state->Stats();
    metrics::ClickhouseReading reading;
    reading.rows_queued = stats.queued_rows;
    reading.rows_written = stats.rows;
    reading.inserts = stats.inserts;
    reading.rows_failed = stats.failed_rows;
    reading.rows_logged = stats.logged_rows;
    reading.rows_shipped = stats.shipped_rows;
    reading.rows_repeated = stats.repeated_rows;
    reading.queue_rows = stats.waiting_rows;
    if (const auto& spool = state->options.spool) {
      const spool::SpoolStats held = spool->Stats();
      reading.spool = true;
      reading.spool_bytes = held.bytes;
      reading.spool_segments = held.segments;
      reading.spool_oldest_age_seconds = held.oldest_age.count();
      reading.spool_rows_dropped = held.rows_dropped;
      reading.spool_rows_lost = held.rows_lost;
      reading.spool_writable = held.writable;
    }
    return reading;
  });
}

void Recorder::SpoolQueued() { state_->SpoolQueued(); }

void Recorder::ShipBeforeStop(std::chrono::milliseconds budget) {
  if (!state_->shipper) return;
  state_->shipper->Hurry();
  const auto deadline = std::chrono::steady_clock::now() + budget;
  auto last_move = std::chrono::steady_clock::now();
  RecorderStats seen = Stats();
  while (seen.waiting_rows > 0 && std::chrono::steady_clock::now() < deadline &&
         std::chrono::steady_clock::now() - last_move < std::chrono::seconds(1)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const RecorderStats now = Stats();
    if (now.shipped_rows != seen.shipped_rows) last_move = std::chrono::steady_clock::now();
    seen = now;
  }
  if (seen.waiting_rows > 0) {
    common::Out("stopping: " + RowsText(seen.waiting_rows) +
                " not yet confirmed by ClickHouse stay in the local log for the next start");
  }
}

bool Recorder::LogWritable() const { return !state_->options.spool || state_->options.spool->Stats().writable; }

namespace {

std::mutex g_install_mu;
Recorder* g_recorder = nullptr;  // process-wide; never destroyed

Recorder& Installed(asio::any_io_executor executor, const std::function<RecorderOptions()>& options) {
  std::lock_guard lock(g_install_mu);
  if (!g_recorder) {
    g_recorder = new Recorder(std::move(executor), options());
    g_recorder->ExportMetrics();
  }
  return *g_recorder;
}

}  // namespace

asio::awaitable<void> Init(asio::any_io_executor executor, RecorderOptions options) {
  const auto given = [&options] { return std::move(options); };
  Recorder& recorder = Installed(std::move(executor), given);
  co_await recorder.Open();
}

asio::awaitable<Status> Insert(const Table& table, Row row) {
  auto executor = co_await asio::this_coro::executor;
  const auto installed = [] { return RecorderOptionsFrom(configuration::Current()); };
  Recorder& recorder = Installed(std::move(executor), installed);
  co_return co_await recorder.Insert(table, std::move(row));
}

asio::awaitable<Status> InsertBatch(std::vector<TableRows> batch) {
  auto executor = co_await asio::this_coro::executor;
  const auto installed = [] { return RecorderOptionsFrom(configuration::Current()); };
  Recorder& recorder = Installed(std::move(executor), installed);
  co_return co_await recorder.InsertBatch(std::move(batch));
}

void SpoolQueued() {
  std::lock_guard lock(g_install_mu);
  if (g_recorder) g_recorder->SpoolQueued();
}

void ShipBeforeStop(std::chrono::milliseconds budget) {
  Recorder* recorder = nullptr;
  {
    std::lock_guard lock(g_install_mu);
    recorder = g_recorder;
  }
  if (recorder) recorder->ShipBeforeStop(budget);
}

bool LogWritable() {
  std::lock_guard lock(g_install_mu);
  return !g_recorder || g_recorder->LogWritable();
}

}  // namespace analytics::clickConnect
