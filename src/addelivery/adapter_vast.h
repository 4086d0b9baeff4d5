#pragma once

#include <optional>
#include <string>
#include <string_view>

// This server's tracking added to the VAST document of an adapter video bid,
// so that a header-bidding wrapper that plays the bid still reports its
// impression, viewability, clicks and events here. The document is parsed
// and written as XML: a value can neither end a section nor add an element,
// and a document that is not VAST is refused rather than patched.
namespace addelivery {

struct AdapterTracking {
  std::string impression;  // impression URL
  std::string viewable;    // 5-second-view URL
  std::string click;       // click-tracking URL
  std::string events;      // event URL without its "&event=" part
};

enum class AdapterVastSource {
  kOutsideTag,   // a third party's VAST tag of a direct video source
  kOwnDocument,  // this server's own VAST document, which already reports impressions and events
  kRtbBid,       // an RTB bid's VAST, which already carries impression, viewability and click tracking
};

// `vast` with the tracking of `source` added to its first ad:
// - kOutsideTag: an impression and a viewable impression after the first
//   Impression, this server's tracking events in the first Linear's
//   TrackingEvents, and click tracking in its VideoClicks;
// - kOwnDocument: a viewable impression after the first Impression and click
//   tracking in the first Linear's VideoClicks;
// - kRtbBid: this server's tracking events in the first Linear's
//   TrackingEvents.
// Each Linear keeps one TrackingEvents and one VideoClicks: missing ones are
// created in their schema place (TrackingEvents after Duration, VideoClicks
// before MediaFiles), existing ones receive the new children.
// nullopt when `vast` is not a well-formed XML document whose root is VAST.
std::optional<std::string> AddAdapterTracking(std::string_view vast, AdapterVastSource source,
                                              const AdapterTracking& tracking);

}  // namespace addelivery
