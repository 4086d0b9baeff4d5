#pragma once

#include <string_view>

// The tracking events of this server's VAST documents, shared by the
// "/VastGen" document and the tracking added to adapter video bids.
namespace addelivery {

struct TrackingEvent {
  std::string_view event;     // the `event` attribute
  std::string_view reported;  // the name appended to the tracking URL
};

// In document order. Only the first five are VAST 3.0 event names; the
// event endpoint counts those and stores the others with zero counts.
inline constexpr TrackingEvent kTrackingEvents[] = {
    {.event = "start", .reported = "start"},
    {.event = "firstQuartile", .reported = "firstQuartile"},
    {.event = "midpoint", .reported = "midpoint"},
    {.event = "thirdQuartile", .reported = "thirdQuartile"},
    {.event = "complete", .reported = "complete"},
    {.event = "spause", .reported = "pause"},
    {.event = "smute", .reported = "mute"},
    {.event = "sfullscreen", .reported = "fullscreen"},
    {.event = "sunmute", .reported = "unmute"},
    {.event = "screativeView", .reported = "creativeView"},
    {.event = "sacceptInvitation", .reported = "acceptInvitation"},
    {.event = "srewind", .reported = "rewind"},
    {.event = "rsesume", .reported = "resume"},
    {.event = "sexitFullscreen", .reported = "exitfullscreen"},
    {.event = "serror", .reported = "error"},
    {.event = "sreplay", .reported = "replay"},
    {.event = "sexpand", .reported = "expand"},
    {.event = "scollapse", .reported = "collapse"},
    {.event = "rseplay", .reported = "replay"},
    {.event = "sstop", .reported = "stop"},
    {.event = "sloaded", .reported = "loaded"},
    {.event = "sclose", .reported = "close"},
    {.event = "sprogress", .reported = "progress"},
    {.event = "sskip", .reported = "skip"},
    {.event = "scloseLinear", .reported = "closeLinear"},
    {.event = "sbreakStart", .reported = "breakStart"},
    {.event = "snotUsed", .reported = "notUsed"},
    {.event = "ascceptInvitationLinear", .reported = "acceptInvitationLinear"},
    {.event = "sbreakEnd", .reported = "breakEnd"},
    {.event = "sviewable", .reported = "viewable"},
    {.event = "snotviewable", .reported = "notviewable"},
    {.event = "sviewundetermined", .reported = "viewundetermined"},
    {.event = "sautoplayed", .reported = "autoplayed"},
};

// The progress event fires ten seconds in.
inline constexpr std::string_view kProgressEvent = "sprogress";
inline constexpr std::string_view kProgressOffset = "00:00:10";

}  // namespace addelivery
