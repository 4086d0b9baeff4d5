#include "metrics/labels.h"

#include <algorithm>

namespace metrics {
namespace {

constexpr std::array<std::string_view, kExactStatuses.size()> kExactLabels{
    "200", "204", "301", "302", "304", "400", "403", "404", "405", "413", "429", "431", "500", "502", "503"};
constexpr std::array<std::string_view, 6> kClassLabels{"1xx", "2xx", "3xx", "4xx", "5xx", "other"};

}  // namespace

std::size_t StatusSlot(unsigned status) noexcept {
  const auto exact = std::find(kExactStatuses.begin(), kExactStatuses.end(), status);
  if (exact != kExactStatuses.end()) return static_cast<std::size_t>(exact - kExactStatuses.begin());
  const std::size_t other = kClassLabels.size() - 1;
  const std::size_t status_class = status >= 100 && status < 600 ? status / 100 - 1 : other;
  return kExactStatuses.size() + status_class;
}

std::string_view StatusLabel(std::size_t slot) noexcept {
  if (slot < kExactLabels.size()) return kExactLabels[slot];
  slot -= kExactLabels.size();
  return slot < kClassLabels.size() ? kClassLabels[slot] : kClassLabels.back();
}

std::string_view SspOutcomeLabel(SspOutcome outcome) noexcept {
  switch (outcome) {
    case SspOutcome::kBid:
      return "bid";
    case SspOutcome::kNoBid:
      return "no_bid";
    case SspOutcome::kTimeout:
      return "timeout";
    case SspOutcome::kError:
      return "error";
  }
  return "error";
}

std::string_view CappingStageLabel(CappingStage stage) noexcept {
  return stage == CappingStage::kScreening ? "screening" : "delivery";
}

std::string_view CappingDecisionLabel(CappingDecision decision) noexcept {
  return decision == CappingDecision::kAdmitted ? "admitted" : "refused";
}

std::string_view DeliveryKindLabel(DeliveryKind kind) noexcept {
  switch (kind) {
    case DeliveryKind::kDirect:
      return "direct";
    case DeliveryKind::kRtb:
      return "rtb";
    case DeliveryKind::kPrebidPage:
      return "prebid_page";
    case DeliveryKind::kPassback:
      return "passback";
    case DeliveryKind::kUnavailable:
      return "unavailable";
  }
  return "passback";
}

std::string_view TrackingRouteLabel(TrackingRoute route) noexcept {
  static constexpr std::array<std::string_view, kTrackingRoutes> kLabels{
      "/Ad_Request", "/Ad_Response",     "/Ad_Win",  "/Impression", "/Viewable_Imp",
      "/Event_Track", "/Click", "/Track_adrequest", "/Rtb_Req", "/Rtb_Res"};
  return kLabels[static_cast<std::size_t>(route)];
}

std::string_view TrackingOutcomeLabel(TrackingOutcome outcome) noexcept {
  static constexpr std::array<std::string_view, kTrackingOutcomes> kLabels{
      "stored", "unsigned", "forged", "expired", "replayed", "invalid", "held"};
  return kLabels[static_cast<std::size_t>(outcome)];
}

std::string_view ConsentStateLabel(ConsentState state) noexcept {
  switch (state) {
    case ConsentState::kNotApplicable:
      return "not_applicable";
    case ConsentState::kConsented:
      return "consented";
    case ConsentState::kNoConsent:
      return "no_consent";
    case ConsentState::kMalformed:
      return "malformed";
    case ConsentState::kOptOut:
      return "opt_out";
    case ConsentState::kCoppa:
      return "coppa";
  }
  return "no_consent";
}

}  // namespace metrics
