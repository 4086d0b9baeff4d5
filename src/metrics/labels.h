#pragma once

// The fixed label values of the process's series. A label value never comes
// from request input: status codes map onto a small fixed set, and every
// other label is one of the enumerations below.

#include <array>
#include <cstddef>
#include <string_view>

namespace metrics {

// The status codes this server answers, each its own label value; any other
// code is counted under its class ("2xx" ... "5xx"), and a code outside
// 100-599 under "other".
inline constexpr std::array<unsigned, 15> kExactStatuses{200, 204, 301, 302, 304, 400, 403, 404,
                                                         405, 413, 429, 431, 500, 502, 503};
inline constexpr std::size_t kStatusSlots = kExactStatuses.size() + 6;

// The slot of `status` (below kStatusSlots) and the label value of a slot.
std::size_t StatusSlot(unsigned status) noexcept;
std::string_view StatusLabel(std::size_t slot) noexcept;

// How an SSP call ended.
enum class SspOutcome { kBid, kNoBid, kTimeout, kError };
inline constexpr std::size_t kSspOutcomes = 4;
std::string_view SspOutcomeLabel(SspOutcome outcome) noexcept;

// Where a capping decision was taken: screening drops a source over its
// allowance from the level; delivery admits the chosen source atomically.
enum class CappingStage { kScreening, kDelivery };
enum class CappingDecision { kAdmitted, kRefused };
std::string_view CappingStageLabel(CappingStage stage) noexcept;
std::string_view CappingDecisionLabel(CappingDecision decision) noexcept;

// What an ad request was answered with; kUnavailable: the catalogue could
// not be read (Redis down or not answering), so no ad could be chosen.
enum class DeliveryKind { kDirect, kRtb, kPrebidPage, kPassback, kUnavailable };
inline constexpr std::size_t kDeliveryKinds = 5;
std::string_view DeliveryKindLabel(DeliveryKind kind) noexcept;

// The tracking routes, and what became of one event sent to them: stored;
// not stored because its address was not signed, forged (or changed),
// expired, a replay of an event already counted, or carried a value out of
// its range; held until the rates it needs can be read.
enum class TrackingRoute {
  kAdRequest, kAdResponse, kAdWin, kImpression, kViewable, kEvent, kClick, kTrackAdRequest, kRtbRequest,
  kRtbResponse
};
inline constexpr std::size_t kTrackingRoutes = 10;
enum class TrackingOutcome { kStored, kUnsigned, kForged, kExpired, kReplayed, kInvalid, kHeld };
inline constexpr std::size_t kTrackingOutcomes = 7;
std::string_view TrackingRouteLabel(TrackingRoute route) noexcept;
std::string_view TrackingOutcomeLabel(TrackingOutcome outcome) noexcept;

// What an ad request's privacy signals allowed: kNotApplicable and
// kConsented allow identifiers; kNoConsent (no storage consent, or the
// GDPR applies without a consent string), kMalformed (a consent string
// that does not decode), kOptOut (an opt-out of sale) and kCoppa do not.
enum class ConsentState { kNotApplicable, kConsented, kNoConsent, kMalformed, kOptOut, kCoppa };
inline constexpr std::size_t kConsentStates = 6;
std::string_view ConsentStateLabel(ConsentState state) noexcept;

}  // namespace metrics
