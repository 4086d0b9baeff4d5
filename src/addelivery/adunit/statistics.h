#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <string>

#include "addelivery/structure/catalogue.h"
#include "addelivery/structure/tovira_output.h"
#include "catalogue/event_keys.h"

// Background statistics of a delivery request: the ad request of the tag and
// the request and response counts of each screened ad source, reported to
// the installed event sink. The ad request is started at once; the counts
// of screening are collected in the context and recorded as one batch when
// the walk ends. Either way the rows go in a detached task that nobody
// awaits, and a failure is printed there.
namespace addelivery::adunit {

// The ad-request row of the request in `ctx`.
catalogue::AdRequestValues AdRequestValuesOf(const structure::ToviraOutput& ctx);

// Records one ad request for the tag of `ctx`.
void TrackAdReq_N(const boost::asio::any_io_executor& executor, const structure::ToviraOutputPtr& ctx);

// Adds one request to `source` to the walk's pending counts.
void RequestStats_N(const boost::asio::any_io_executor& executor, const structure::ToviraOutputPtr& ctx,
                    const structure::AdSourceDetails& source);

// Adds `count` responses of `source` to the walk's pending counts; `count`
// is decimal text ("1"), and text that is not a small integer records
// nothing but a printed line.
void ResponseStats_N(const boost::asio::any_io_executor& executor, const structure::ToviraOutputPtr& ctx,
                     const structure::AdSourceDetails& source, const std::string& count);

// Hands the counts pending in `ctx` to the event sink as one batch, in one
// detached task on `executor`, and leaves none pending.
void RecordPendingCounts(const boost::asio::any_io_executor& executor, structure::ToviraOutput& ctx);

}  // namespace addelivery::adunit
