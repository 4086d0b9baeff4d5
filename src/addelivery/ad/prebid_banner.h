#pragma once

// The Prebid banner page: the slot's elements and one call into the page
// runtime ("prebid", web/runtime/prebid_banner.js) with the slot's
// configuration. The runtime runs a Prebid.js auction among the level's
// Prebid sources in the visitor's browser, reports it to this server's
// tracking endpoints, and then renders the winner, asks for the next level
// or for the multi-format decision, or shows the passback.
// The builders are pure; GetPrebidBannerAd reads trackers and rates.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "addelivery/ad/banner_markup.h"
#include "addelivery/adrtb/prebid_tracking.h"
#include "addelivery/fetching/fetching.h"
#include "addelivery/multiCurrency/multi_currency.h"
#include "addelivery/structure/catalogue.h"
#include "addelivery/structure/tovira_output.h"
#include "common/json_binding.h"
#include "common/json_value.h"
#include "common/random.h"
#include "configuration/settings_fwd.h"

namespace addelivery::ad {

// Whether the page's ad unit also takes outstream video bids (a banner ad
// unit with a Prebid video source).
enum class PrebidFormats { kBanner, kBannerAndVideo };

struct PrebidPageSettings {
  std::string library_path;       // tovira-prebid.js and viewability.js
  std::string player_path;        // tovira-player.js and .css
  std::string common_path;        // file_commonpath: base of the /AdAsync calls
  std::string jquery;             // script_jquery
  std::string video_placeholder;  // content source of the outstream player
  adrtb::PrebidTrackingSettings tracking;

  static PrebidPageSettings From(const configuration::Settings& settings);
};

// The Prebid banner slot as the runtime reads it.
struct PrebidBannerConfig {
  std::string suffix;    // T
  std::string auction;   // R: names the outstream player's box
  common::JsonValue bids;  // the bidder list (PrebidBidders)
  std::string passback;  // PrebidPassback's text
  std::string currency;
  common::JsonValue rates;
  std::string sellerDomain;
  std::string sellerId;
  std::string base;       // file_commonpath: base of the /AdAsync calls
  std::string prebidUrl;  // the runtime's Prebid.js
  std::string loc;
  std::string requestId;
  bool autoRefresh = false;
  bool video = false;  // outstream video bids too
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::string viewability;
  std::string playerPath;
  std::string jquery;
  std::string placeholder;
  std::string impressionTrackers;
  std::string clickTrackers;
  std::string viewableTrackers;
};
TV_JSON_RECORD(PrebidBannerConfig, TV_FIELD(suffix, "suffix"), TV_FIELD(auction, "auction"),
               TV_FIELD(bids, "bids"), TV_FIELD(passback, "passback"), TV_FIELD(currency, "currency"),
               TV_FIELD(rates, "rates"), TV_FIELD(sellerDomain, "sellerDomain"), TV_FIELD(sellerId, "sellerId"),
               TV_FIELD(base, "base"), TV_FIELD(prebidUrl, "prebidUrl"), TV_FIELD(loc, "loc"),
               TV_FIELD(requestId, "requestId"), TV_FIELD(autoRefresh, "autoRefresh"), TV_FIELD(video, "video"),
               TV_FIELD(width, "width"), TV_FIELD(height, "height"), TV_FIELD(viewability, "viewability"),
               TV_FIELD(playerPath, "playerPath"), TV_FIELD(jquery, "jquery"),
               TV_FIELD(placeholder, "placeholder"),
               TV_FIELD(impressionTrackers, "impressionTrackers", common::kOmitEmpty),
               TV_FIELD(clickTrackers, "clickTrackers", common::kOmitEmpty),
               TV_FIELD(viewableTrackers, "viewableTrackers", common::kOmitEmpty));

// The passback markup of the tag's template inside "test-ad" + token,
// percent-encoded as one URL path segment (the page decodes it).
std::string PrebidPassback(structure::ToviraOutput& ctx, std::string_view token);

// The bidder list ("Bids"): one object with MarketPlace, the multi-format
// level index and one bid entry per Prebid source. Each entry is the
// source's Src_Obj with the tracking keys added; a source whose Src_Obj is
// not a JSON object is left out (reported), so its text never reaches the
// page.
common::JsonValue PrebidBidders(structure::ToviraOutput& ctx,
                                const std::vector<structure::AdSourceDetails>& sources,
                                std::string_view token, const multiCurrency::CurrencyTable& rates,
                                const adrtb::PrebidTrackingSettings& tracking);

// The rates Prebid.js converts bids with, from the catalogue's table, so
// that the page never fetches a rate file of its own.
common::JsonValue PrebidRates(const multiCurrency::CurrencyTable& rates);

// The slot's configuration: T, R, the bidder list and the passback as the
// page builder made them.
PrebidBannerConfig PrebidBannerPageConfig(const structure::ToviraOutput& ctx, std::string_view token,
                                          std::string_view auction, common::JsonValue bidders,
                                          std::string passback, PrebidFormats formats,
                                          const TrackerBuckets& trackers,
                                          const multiCurrency::CurrencyTable& rates,
                                          const PrebidPageSettings& settings);

// Builds the page (or the short answers of the follow-up calls) into ctx:
// DeliveryAdType, Autorefreshrand, Viewable_Html, Viewable_Imp,
// External_ad and Html.
void BuildPrebidBannerAd(structure::ToviraOutput& ctx, const std::vector<structure::AdSourceDetails>& sources,
                         PrebidFormats formats, const TrackerBuckets& trackers,
                         const multiCurrency::CurrencyTable& rates, const PrebidPageSettings& settings,
                         common::RandomSource& random = common::SystemRandom());

boost::asio::awaitable<void> GetPrebidBannerAd(structure::ToviraOutputPtr ctx,
                                               std::vector<structure::AdSourceDetails> sources,
                                               PrebidFormats formats,
                                               fetching::Client& client = redisclient::Access());

}  // namespace addelivery::ad
