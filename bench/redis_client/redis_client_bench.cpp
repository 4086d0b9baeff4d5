// Throughput of the Redis client: many coroutines on a few pipelined
// connections issuing one command each in a loop, as request handlers do.
//
//   redis_client_bench HOST PORT get|hgetall KEY CONNECTIONS COROUTINES REQUESTS THREADS
//
// Prints "<command> <requests per second>".
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/task_group.h"
#include "net/redis_pool.h"

namespace {
namespace asio = boost::asio;

// One run's work, shared by its coroutines on all threads. The command, key and request count are
// set before the coroutines start and are only read afterwards; the two counters change
// concurrently and are therefore atomic.
struct Load {
  std::string command;
  std::string key;
  long requests = 0;
  std::atomic<long> issued{0};
  std::atomic<long> failed{0};
};

asio::awaitable<void> Client(net::RedisPool& pool, Load& load) {
  // fetch_add returns the old value: with requests = 3, the calls that see 0, 1 and 2 go ahead and
  // the one that sees 3 stops. Relaxed order is enough, because the counter publishes no other
  // data.
  while (load.issued.fetch_add(1, std::memory_order_relaxed) < load.requests) {
    // Made anew for each request, since Execute takes the command by move.
    net::RedisCommand command{load.command, load.key};
    net::RedisResult result = co_await pool.Execute(std::move(command));
    if (!result.ok()) load.failed.fetch_add(1, std::memory_order_relaxed);
  }
}

asio::awaitable<void> RunAll(net::RedisPool& pool, Load& load, int coroutines) {
  common::TaskGroup group(co_await asio::this_coro::executor);
  for (int i = 0; i < coroutines; ++i) group.Spawn(Client(pool, load));
  // The tasks hold references to the pool and the load, so this must not return before they have
  // all finished.
  co_await group.Wait();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr, "usage: %s HOST PORT get|hgetall KEY CONNECTIONS COROUTINES REQUESTS THREADS\n", argv[0]);
    return 2;
  }
  net::RedisOptions options;
  options.host = argv[1];
  options.port = argv[2];
  options.command_timeout = std::chrono::seconds(10);
  Load load;
  // Any word other than "hgetall" selects GET.
  load.command = std::string(argv[3]) == "hgetall" ? "HGETALL" : "GET";
  load.key = argv[4];
  const auto connections = static_cast<std::size_t>(std::atol(argv[5]));
  const int coroutines = std::atoi(argv[6]);
  load.requests = std::atol(argv[7]);
  const int threads = std::atoi(argv[8]);

  asio::io_context ioc;
  // Keeps run() from returning in the runner threads while no work is queued, as before the first
  // spawn.
  auto work = asio::make_work_guard(ioc);
  std::vector<std::thread> runners;
  for (int i = 0; i < threads; ++i) runners.emplace_back([&ioc] { ioc.run(); });
  {
    // The inner scope destroys the pool while the runner threads still serve its executor.
    net::RedisPool pool(ioc.get_executor(), options, connections);
    // Warm up: every connection established before the clock starts.
    Load warm;
    warm.command = load.command;
    warm.key = load.key;
    warm.requests = 1000;
    // The main thread blocks on the future and does not run the context itself, so at least one
    // runner thread is required.
    asio::co_spawn(ioc, RunAll(pool, warm, coroutines), asio::use_future).get();

    const auto start = std::chrono::steady_clock::now();
    asio::co_spawn(ioc, RunAll(pool, load, coroutines), asio::use_future).get();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s %.0f\n", load.command.c_str(), static_cast<double>(load.requests) / seconds);
    if (load.failed > 0) std::fprintf(stderr, "%ld requests failed\n", load.failed.load());
  }
  // The guard has to go first: until then run() does not return and the joins would wait forever.
  work.reset();
  for (auto& t : runners) t.join();
  return load.failed > 0 ? 1 : 0;
}
