#pragma once

#include <string>
#include <string_view>

#include "common/random.h"
#include "common/url.h"

namespace addelivery {

// The VAST 3.0 document of one linear video ad, built from the "/VastGen"
// query alone. With "passback" exactly "passback" it is the simple passback
// document (video file and landing page, no tracking, a fresh random ad id
// drawn from `random`); otherwise the full document with the ad's title,
// its impression tracker ("impurl", when the link has one), duration, skip
// offset, click-through and its 33 tracking events. "video", "clickurl",
// "impurl" and "track" arrive as base64 and are decoded leniently. Never
// fails: missing or malformed values give empty texts and zero durations.
// `ad_system` is the text of AdSystem (the setting vast_adsystem).
std::string VastGenerator(const common::Query& query, std::string_view ad_system,
                          common::RandomSource& random = common::SystemRandom());

// Whole seconds as the clock text VAST uses ("HH:MM:SS"), wrapping around a
// day (86400 -> 00:00:00, -5 -> 23:59:55). A text with "." is read as a
// decimal number (a parse error is printed and reads as 0) and rounded with
// halves away from zero; any other text is read as an integer (0 when it is
// not one).
std::string SecoundHHMMSS(std::string_view seconds);

}  // namespace addelivery
