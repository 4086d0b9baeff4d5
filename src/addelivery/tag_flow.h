#pragma once

// Steps the tag flows ("/AdAsync" and "/VideoVast") share: reading the tag
// with everything it needs from the catalogue, the gate, the ad unit's
// checks and the start of a request.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "addelivery/structure/tovira_output.h"
#include "common/console.h"
#include "common/json_binding.h"
#include "common/url.h"
#include "configuration/settings_fwd.h"
#include "metrics/labels.h"

namespace addelivery {

// A whole decimal integer; 0 for anything else.
std::int64_t IntOrZero(std::string_view text);

// Decodes a template's settings document into `out`; a document that does
// not decode is reported and leaves zero values.
template <class T>
void DecodeSettingsInto(const std::string& settings, T& out) {
  if (std::string error = common::DecodeJson(settings, out); !error.empty()) common::Warn(error);
}

// The page origin of a tag request: that of "loc", replaced by that of
// "trackingloc" on refresh calls ("auto" "yes" or "trackingloc" given) when
// "trackingloc" parses.
std::string RequestOrigin(const common::Query& query);

// Reads the tag of ctx.Tag_id, its template, the template publisher's share
// and settings (currencies into the context), a banner template's settings
// and size, and the ad unit of the template's kind. True when the tag may
// deliver: a revenue share other than "0" and a valid tag and template.
// When Redis could not be asked, ctx.Catalogue_error says why.
boost::asio::awaitable<bool> ReadTagForDelivery(structure::ToviraOutput& ctx);

// Reads the publisher of the context's ad unit into the context, then the
// request's privacy signals (ReadPrivacy): every flow passes here once.
boost::asio::awaitable<void> ReadAdunitPublisher(structure::ToviraOutput& ctx);

// The privacy policy of a tag publisher's settings, the process's default
// rule where they name none.
privacy::Policy PrivacyPolicy(const structure::Publisher_Settings& publisher,
                              const configuration::Settings& settings);

// What the request's signals allow under the context's policy, with the ad
// unit's COPPA flag: into ctx.Privacy, counted in the metrics.
void ReadPrivacy(structure::ToviraOutput& ctx);

// The ad unit and its publisher may serve this visitor: the banner checks
// (type, environment, size, status) or, for video, status and an exact
// environment match; the publisher active and not deleted.
bool BannerAdunitAdmits(const structure::ToviraOutput& ctx);
bool VideoAdunitAdmits(const structure::ToviraOutput& ctx);

// Whether ad selection delivered an ad: a direct ad, or an external one
// with markup. Html alone does not tell: an auction without a winner may
// still have left its cookie-sync pixels there.
bool Delivered(const structure::ToviraOutput& ctx);

// What answers an ad request once selection is over: the delivered ad's kind
// (a direct campaign, an RTB win, a Prebid page for the visitor's browser to
// run), else the template's passback.
metrics::DeliveryKind DeliveryKindOf(const structure::ToviraOutput& ctx);

// Counts the request's answer, DeliveryKindOf(ctx), in the process's metrics.
void CountDelivery(const structure::ToviraOutput& ctx);

// A new request id with its ad-request row started in the background; on the
// multi-format callback the first call's id ("requestId") is reused when it
// is a UUID and nothing is recorded again.
boost::asio::awaitable<void> StartRequest(structure::ToviraOutputPtr ctx);

}  // namespace addelivery
