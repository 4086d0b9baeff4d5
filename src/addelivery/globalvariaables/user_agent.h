#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Classification of a browser's User-Agent header into the browser, operating
// system and device-type names that targeting and the bid request work with.
namespace addelivery::globalvariaables {

// Only the first part of a header is examined: every token that names a
// browser, system or device sits well within it in real traffic, and the
// bound keeps the cost of a hostile multi-kilobyte header fixed.
inline constexpr std::size_t kUserAgentScanLimit = 2048;

struct UserAgent {
  std::string browser = "Unknown";        // "Chrome", "Safari", "IE", "Bot", "GoogleBot", ...
  std::string browser_version = "0.0.0";  // major.minor.patch
  std::string os = "Unknown";             // "Windows", "MacOSX", "iOS", "Android", ...
  std::string os_version = "0.0.0";       // major.minor.patch
  std::string device_type = "Unknown";    // "Computer", "Phone", "Tablet", "TV", "Console", "Wearable"
};

// Classifies `header`. An empty or unrecognised header keeps the defaults.
// Pure and bounded: linear in min(size, kUserAgentScanLimit), no allocation
// beyond the result.
UserAgent ParseUserAgent(std::string_view header);

// The environment code ad units and ad sources are matched on: "1" for a
// computer, "2" for a phone or tablet, empty for everything else.
std::string EnvironmentFor(std::string_view device_type);

}  // namespace addelivery::globalvariaables
