#pragma once

// Builds the bid request of one RTB ad source from the delivery context, the
// source, its exchange settings, the visitor profile and the source's
// publisher. Pure: the caller supplies the country code table and the
// currency conversion, and posts the result.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addelivery/adrtb/exchange_settings.h"
#include "addelivery/adrtb/ssp_request.h"
#include "addelivery/structure/catalogue.h"
#include "addelivery/structure/global_variables.h"
#include "addelivery/structure/tovira_output.h"

namespace addelivery::adrtb {

// Visitor country code -> the code the SSP service wants.
using CountryCodes = std::map<std::string, std::string>;

// `price` given in `acc_cur`, expressed in `bid_cur`; nullopt when no rate
// allows it.
using CurrencyConverter =
    std::function<std::optional<double>(double price, std::string_view bid_cur, std::string_view acc_cur)>;

struct BidRequestInputs {
  const structure::ToviraOutput& context;
  const structure::AdSourceDetails& source;
  const AdunitExchange& settings;
  const structure::GlobalVariables& visitor;
  const structure::PublisherDetails& publisher;  // the source's own publisher
  const CountryCodes& countries;
  const CurrencyConverter& convert;
  // The time the SSP is told it has (`tmax`), in milliseconds; negative:
  // the source's `tmax` setting as it stands.
  std::int64_t tmax_ms = -1;
};

// The source's price in the bidding currency, to four decimal places: the
// floor of its bid request and of its auction. nullopt when the price cannot
// be converted. An unreadable price is 0 (its error printed).
std::optional<double> SourceFloor(const BidRequestInputs& in);

// The whole request of a banner source.
SSP_Request GenerateImageObj(const BidRequestInputs& in);

// The whole request of a video source.
SSP_Video_Request GenerateVideoObj(const BidRequestInputs& in);

// The OpenRTB API framework code of a `framework` setting (exact match);
// 0 for any other text.
std::int64_t ApiFramework(std::string_view framework);

// The vpaid mimes, then the video mimes.
std::vector<std::string> VideoMime(const Mimes& mimes);

}  // namespace addelivery::adrtb
