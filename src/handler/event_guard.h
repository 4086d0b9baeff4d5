#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "metrics/labels.h"
#include "net/http_types.h"

// What stands between a tracking request and a billable row: the signature
// of the address, the checks of the values it carries, and the once-only
// key of the event. Every request is answered as before; only whether its
// row is stored changes, and each refusal is counted by route and reason.
namespace handler {

using metrics::TrackingOutcome;
using metrics::TrackingRoute;

// Counts `outcome` for `route`.
void CountEvent(TrackingRoute route, TrackingOutcome outcome);

// The signature check of `request`: kStored when the address is ours and
// not expired, else the reason (already counted).
TrackingOutcome CheckSigned(const net::HttpRequest& request, TrackingRoute route);

// Claims the once-only key of one event: (route, request id, source, and
// `detail` such as the video event's name). False (counted as a replay) when
// the event was counted already. When the store of the keys cannot be
// reached the event is let through and counted as unchecked: the address is
// genuine, and losing real events to an outage is the worse fault.
boost::asio::awaitable<bool> ClaimOnce(TrackingRoute route, std::string_view request_id,
                                       std::string_view source_id, std::string_view detail);

// Whether the event of `route` for (request, source) has been counted: the
// win a Prebid impression's page-supplied price belongs to. Waits a moment
// for it, as the page sends both at once. Unknown (store unreachable) reads
// as counted.
boost::asio::awaitable<bool> WasCounted(TrackingRoute route, std::string_view request_id,
                                        std::string_view source_id);

// A count the server knows is 0 or 1: "" reads as 0, "0" and "1" as
// themselves, anything else is nothing.
std::optional<std::int8_t> ReadFlagCount(std::string_view text);

// A price of an event: a finite decimal number in [0, ceiling]; nothing
// otherwise.
std::optional<double> ReadPrice(std::string_view text, double ceiling);

}  // namespace handler
