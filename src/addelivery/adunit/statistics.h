#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <string>

#include "addelivery/structure/catalogue.h"
#include "addelivery/structure/tovira_output.h"
#include "catalogue/event_keys.h"

// Background statistics of a delivery request: the ad request of the tag and
// the request and response counts of each screened ad source, reported to
// the installed event sink. Each starter copies the ids it reports before it
// returns and spawns a detached task on the given executor; nobody awaits
// it, and a failure is printed there.
namespace addelivery::adunit {

// The ad-request row of the request in `ctx`.
catalogue::AdRequestValues AdRequestValuesOf(const structure::ToviraOutput& ctx);

// Records one ad request for the tag of `ctx`.
void TrackAdReq_N(const boost::asio::any_io_executor& executor, const structure::ToviraOutputPtr& ctx);

// Records one request to `source`.
void RequestStats_N(const boost::asio::any_io_executor& executor, const structure::ToviraOutputPtr& ctx,
                    const structure::AdSourceDetails& source);

// Records `count` responses of `source`; `count` is decimal text ("1"), and
// text that is not a small integer records nothing but a printed line.
void ResponseStats_N(const boost::asio::any_io_executor& executor, const structure::ToviraOutputPtr& ctx,
                     const structure::AdSourceDetails& source, const std::string& count);

}  // namespace addelivery::adunit
