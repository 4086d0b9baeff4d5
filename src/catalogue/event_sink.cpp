#include "catalogue/event_sink.h"

#include <utility>

namespace catalogue {
namespace {

EventSink& Installed() {
  static EventSink sink;
  return sink;
}

}  // namespace

void InstallEventSink(EventSink sink) { Installed() = std::move(sink); }

const EventSink& Events() { return Installed(); }

}  // namespace catalogue
