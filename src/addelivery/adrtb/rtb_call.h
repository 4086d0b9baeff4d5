#pragma once

// One RTB ad source's call to the SSP service: its bid request posted, the
// answer decoded and stamped with the source's identity and prices, and the
// cookie-sync pixels added to the markup under construction.

#include <boost/asio/awaitable.hpp>
#include <chrono>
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

// The pixel markup of one sync address.
std::string SyncPixel(std::string_view address);

// Runs the call for `source` and leaves its results in `run` and ctx->Html.
// Never throws for an SSP fault; every way out is a normal return.
boost::asio::awaitable<void> GetRTBAd(structure::ToviraOutputPtr ctx, structure::AdSourceDetails source,
                                      ProgramaticRes& run, net::HttpClient& client);

}  // namespace addelivery::adrtb
