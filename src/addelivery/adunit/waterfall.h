#pragma once

// The priority waterfall: walks an ad unit's priority levels in order,
// gathers and screens each level's ad sources, lets the survivors compete,
// and stops at the first level that delivered.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "addelivery/adunit/screening.h"
#include "addelivery/fetching/fetching.h"
#include "addelivery/structure/tovira_output.h"

namespace addelivery::adunit {

// Level keys ("priority_1" ... "priority_5") ordered by rank, each once;
// unknown keys are dropped.
std::vector<std::string> PriorityChecker(std::vector<std::string> keys);

// The position in the ordered level list where the walk starts.
std::int64_t StartIndex(const structure::ToviraOutput& ctx);

// What gathering one level found.
struct GatheredLevel {
  std::vector<structure::AdSourceDetails> sources;  // marketplace sources first, then direct ones
  bool passed = false;                              // some source passed the catalogue check
};

// The ids of the active marketplaces' sources, in order.
std::vector<std::string> MarketplaceAdsourceIds(
    const std::vector<fetching::MarketplaceSources>& marketplaces);

// Whether a level lists marketplaces (even inactive ones).
enum class LevelMarketplaces { kNone, kListed };

// Applies the catalogue check and the marketplace banner-size rule to the
// fetched sources of one level, and sets PrebidConnected and MultiAdFormat.
GatheredLevel GatherLevel(structure::ToviraOutput& ctx, LevelMarketplaces marketplaces,
                          std::vector<structure::AdSourceDetails> market_sources,
                          std::vector<structure::AdSourceDetails> direct_sources);

// What a level runs after screening.
struct LevelPlan {
  bool prebid = false;         // PrebidAd on PrebidAdsources
  bool direct = false;         // DirectAD on DrtadsourceRes
  bool programmatic = false;   // ProgrammaticAd on RTBAdsourcesRes
  bool multi_bidding = false;  // MultiAdBiddingCal afterwards, if Multiads is still set
};

// Chooses the level's path from the screened lists, setting MultiAdFormat
// and Multiads as the path requires.
LevelPlan ChooseLevelPath(structure::ToviraOutput& ctx);

// Clears the working lists and the per-level flags between levels.
void ResetLevel(structure::ToviraOutput& ctx);

// The choice steps a level hands its survivors to. An unset step delivers
// nothing.
struct ChoiceServices {
  using Step = std::function<boost::asio::awaitable<void>(structure::ToviraOutputPtr,
                                                          std::vector<structure::AdSourceDetails>)>;
  Step direct;
  Step programmatic;
  Step prebid;
  std::function<boost::asio::awaitable<void>(structure::ToviraOutputPtr)> multi_bidding;
};

struct WaterfallServices {
  ScreeningServices screening;
  ChoiceServices choice;
};

// The server's own steps.
WaterfallServices DefaultWaterfallServices();

// Screening and the choice for one level's passing sources.
boost::asio::awaitable<void> AdDeliveryProcess(std::vector<structure::AdSourceDetails> adsources,
                                               structure::ToviraOutputPtr ctx,
                                               const WaterfallServices& services);

// Walks the ad unit's priority levels for one request and leaves the outcome
// in the context (markup in Html; Internal_ad, External_ad, AdDelivered).
// The context must already hold the tag, template, ad unit, visitor profile
// and request id; the request itself travels in ctx->R.
boost::asio::awaitable<void> GetAdsourceDetails(structure::ToviraOutputPtr ctx, std::string adunit_id);
boost::asio::awaitable<void> GetAdsourceDetails(structure::ToviraOutputPtr ctx, std::string adunit_id,
                                                WaterfallServices services, redisclient::RedisClient& client);

}  // namespace addelivery::adunit
