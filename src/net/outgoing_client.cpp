#include "net/outgoing_client.h"

namespace net {
namespace {

HttpClient*& Slot() {
  // Never destroyed: the I/O threads may still use it while the process exits.
  static HttpClient* client = nullptr;
  return client;
}

}  // namespace

void InstallOutgoingClient(std::unique_ptr<HttpClient> client) { Slot() = client.release(); }

HttpClient* OutgoingClient() { return Slot(); }

}  // namespace net
