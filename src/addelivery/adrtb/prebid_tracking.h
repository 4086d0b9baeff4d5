#pragma once

// The keys a Prebid page's bid entry carries next to the bidder's own
// configuration: where the visitor's browser reports that source's auction,
// and the values the page decides the auction by. Pure: the caller reads
// the settings and the currency table.

#include <string>
#include <string_view>

#include "addelivery/multiCurrency/currency_table.h"
#include "addelivery/structure/catalogue.h"
#include "addelivery/structure/tovira_output.h"
#include "common/json_value.h"
#include "configuration/settings_fwd.h"

namespace addelivery::adrtb {

// The settings the tracking addresses are built from.
struct PrebidTrackingSettings {
  std::string protocol;  // webpath_protocol
  std::string delivery;  // webpath_delivery

  static PrebidTrackingSettings From(const configuration::Settings& settings);
};

// The eight tracking addresses of one Prebid source, by their entry key.
struct PrebidTrackingUrls {
  std::string Request_URL;
  std::string Response_URL;
  std::string Adwon_URL;
  std::string AdImpression_URL;
  std::string AdTrack;
  std::string AdClick_URL;
  std::string AdViewImpression_URL;
  std::string AdViewableEvent_URL;
};
PrebidTrackingUrls BuildPrebidTrackingUrls(const structure::ToviraOutput& ctx,
                                           const structure::AdSourceDetails& source,
                                           const PrebidTrackingSettings& settings);

// The source's floor in the bidding currency: its catalogue price (0 when
// unreadable) converted from the account currency.
double PrebidFloor(const structure::ToviraOutput& ctx, const structure::AdSourceDetails& source,
                   const multiCurrency::CurrencyTable& rates);

// Adds the tracking addresses, identifiers, floor and currency (and, for
// video ad units, the multi-format comparison values) to `entry`,
// overwriting keys of the same names. Sets ctx.Viewable_Imp to this
// source's viewable-impression address. `token` is the page's element token.
void PrebidTracking(common::JsonValue::Object& entry, structure::ToviraOutput& ctx, std::string_view token,
                    const structure::AdSourceDetails& source, const multiCurrency::CurrencyTable& rates,
                    const PrebidTrackingSettings& settings);

}  // namespace addelivery::adrtb
