#pragma once

// The RTB auction of one priority level: every programmatic survivor asked
// for a bid at once, the answers filtered by currency, ranked, held to the
// floor, and the auction macros of the winner filled in.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <vector>

#include "addelivery/adrtb/rtb_call.h"
#include "addelivery/adrtb/rtb_response.h"
#include "addelivery/structure/catalogue.h"
#include "addelivery/structure/tovira_output.h"
#include "common/random.h"

namespace addelivery::delivery {

// The final answer among `answers`: those in `bidding_currency` only, the
// highest first bid (a tie with a second-price top drawn at random), held to
// its floor. The empty response when nothing is valid. Sources left out
// are given their outcome in `outcomes` when it is not null.
adrtb::RTBResponse RTBResPriceCal(const std::vector<adrtb::RTBResponse>& answers,
                                  const std::string& bidding_currency, common::RandomSource& random,
                                  std::vector<std::pair<std::string, adrtb::RtbOutcome>>* outcomes = nullptr);

// The "${AUCTION_MIN_TO_WIN}" value of a winning price: 0.1 less when the
// price is above 0.1, else the price itself; never below 0.
double MinToWin(double price);

// `response` as JSON with every auction macro replaced in one pass: text a
// replacement inserts is never scanned again, and replacements are escaped
// for the JSON strings they land in.
std::string MacrosReplace(const adrtb::RTBResponse& response);

// One win for the source named by the response's tracking record, counted
// in the background.
void RtbWinStats_N(const boost::asio::any_io_executor& executor, const adrtb::RTBResponse& response,
                   const structure::ToviraOutput& ctx);

// The steps around the auction, replaceable in tests.
struct ProgrammaticServices {
  using Call = std::function<boost::asio::awaitable<void>(
      structure::ToviraOutputPtr, structure::AdSourceDetails, adrtb::ProgramaticRes&)>;
  using Render = std::function<boost::asio::awaitable<void>(structure::ToviraOutputPtr, adrtb::RTBResponse)>;
  Call call;      // one source's RTB call
  Render render;  // the winner's markup
  common::RandomSource* random = nullptr;
};

// The server's own: the outgoing HTTP client, the RTB winner markup and the
// system random source.
ProgrammaticServices DefaultProgrammaticServices();

// Runs the auction over `survivors` ("Banner" and "Video" sources; others
// are not asked). With Multiads set it records the final answer and its
// price in the context; otherwise it counts the win and renders the winner.
boost::asio::awaitable<void> ProgrammaticAd(structure::ToviraOutputPtr ctx,
                                            std::vector<structure::AdSourceDetails> survivors);
boost::asio::awaitable<void> ProgrammaticAd(structure::ToviraOutputPtr ctx,
                                            std::vector<structure::AdSourceDetails> survivors,
                                            ProgrammaticServices services);

}  // namespace addelivery::delivery
