#pragma once

// One RTB ad source's call to the SSP service: its bid request posted, the
// answer decoded and stamped with the source's identity and prices, and the
// cookie-sync pixels added to the markup under construction.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "addelivery/adrtb/rtb_response.h"
#include "addelivery/structure/catalogue.h"
#include "addelivery/structure/tovira_output.h"

namespace net {
class HttpClient;
}

namespace addelivery::adrtb {

// Why a source did or did not contribute a bid.
enum class RtbOutcome {
  kBid,
  kNoBid,        // any status but "200 OK", or an answer without seats
  kTimeout,      // no complete answer by the deadline
  kTransport,    // no connection, a failed read or write, an answer over its bound
  kUndecodable,  // a 200 answer that is not a bid response
  kBelowFloor,   // the auction's winner priced under its floor
  kOtherCurrency,
  kNotCalled,  // too little time left, or a floor that cannot be converted
};
std::string_view RtbOutcomeName(RtbOutcome outcome);

// The answers of one auction run and each source's outcome, guarded by
// `lock` (which also guards the context's Html during the run).
struct ProgramaticRes {
  std::mutex lock;
  std::vector<RTBResponse> RTBResArray;
  std::vector<std::pair<std::string, RtbOutcome>> outcomes;  // adsource id, outcome
};

// The call's time budget: `tmax` milliseconds when it is a positive integer,
// else `default_ms`, never above `max_ms`; counted from the request's
// arrival, less `margin_ms`.
std::chrono::steady_clock::time_point CallDeadline(std::chrono::steady_clock::time_point arrival,
                                                   std::string_view tmax, long default_ms, long max_ms,
                                                   long margin_ms);

// The limits of an SSP call, from the settings.
struct CallLimits {
  long default_ms = 0;  // the source's budget when it sets no positive tmax
  long max_ms = 0;      // never more than this
  long margin_ms = 0;   // kept back for the auction
  long network_ms = 0;  // kept back from the time told, for the round trip
  long min_tmax_ms = 0; // less than this told: not called
};

// When to give up on the call, what the SSP is told (`tmax`), and whether
// it is worth calling at all: the SSP is told the time left until the
// deadline less the round trip, so it never exceeds the source's own tmax
// nor the request's remaining budget.
struct CallPlan {
  std::chrono::steady_clock::time_point deadline;
  std::int64_t tmax_ms = 0;
  bool call = false;
};
CallPlan PlanCall(std::chrono::steady_clock::time_point arrival, std::chrono::steady_clock::time_point now,
                  std::string_view tmax, const CallLimits& limits);

// Drops the bids priced 0 or below (OpenRTB's no-bid) and the seats left
// without bids; false when no bid remains.
bool KeepPricedBids(RTBResponse& response);

// The pixel markup of one sync address.
std::string SyncPixel(std::string_view address);

// Runs the call for `source` and leaves its results in `run` and ctx->Html.
// Never throws for an SSP fault; every way out is a normal return.
boost::asio::awaitable<void> GetRTBAd(structure::ToviraOutputPtr ctx, structure::AdSourceDetails source,
                                      ProgramaticRes& run, net::HttpClient& client);

}  // namespace addelivery::adrtb
