#pragma once

#include <optional>
#include <string>
#include <string_view>

// A billing or impression tracker added to a bid's VAST document, so that it
// fires when the player shows the ad.
namespace addelivery::ad {

// `vast` with an Impression element holding `url` in every InLine and
// Wrapper of its ads, after their existing Impression elements (or before
// their Creatives, where VAST puts the first one). The address is element
// text, escaped by the XML writer. nullopt when `vast` is not a well-formed
// XML document whose root is VAST, or has no ad to carry it.
std::optional<std::string> AddVastImpression(std::string_view vast, std::string_view url);

}  // namespace addelivery::ad
