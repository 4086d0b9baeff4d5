#pragma once

// The Prebid banner page: a fragment that runs a Prebid.js auction among a
// level's Prebid sources in the visitor's browser, reports it to this
// server's tracking endpoints, and then renders the winner, asks for the
// next level or for the multi-format decision, or shows the passback.
// The builders are pure; GetPrebidBannerAd reads trackers and rates.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "addelivery/ad/banner_markup.h"
#include "addelivery/adrtb/prebid_tracking.h"
#include "addelivery/fetching/fetching.h"
#include "addelivery/multiCurrency/multi_currency.h"
#include "addelivery/structure/catalogue.h"
#include "addelivery/structure/tovira_output.h"
#include "common/json_value.h"
#include "common/random.h"
#include "configuration/settings_fwd.h"

namespace addelivery::ad {

// Whether the page's ad unit also takes outstream video bids (a banner ad
// unit with a Prebid video source).
enum class PrebidFormats { kBanner, kBannerAndVideo };

struct PrebidPageSettings {
  std::string library_path;       // Tovira.js and viewability.js
  std::string player_path;        // tovira-player.js and .css
  std::string common_path;        // file_commonpath: base of the /AdAsync calls
  std::string jquery;             // script_jquery
  std::string video_placeholder;  // content source of the outstream player
  adrtb::PrebidTrackingSettings tracking;

  static PrebidPageSettings From(const configuration::Settings& settings);
};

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
