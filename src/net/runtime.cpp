/*
 * Keeps one I/O context for the process, built on first use with the thread count set by then; a
 * later SetIoThreads changes only IoThreads.
 */
#include "net/runtime.h"

#include <thread>

namespace net {
namespace {

long configured = 0;

}  // namespace

void SetIoThreads(long count) { configured = count; }

int IoThreads() {
  if (configured > 0) return static_cast<int>(std::min(configured, 256L));
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

boost::asio::io_context& IoContext() {
  static boost::asio::io_context ioc(IoThreads());
  return ioc;
}

}  // namespace net
