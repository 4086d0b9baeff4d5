#pragma once

#include <string>
#include <string_view>

namespace addelivery::fetching {

// The script form of ad markup for the async tag: a script that writes
// `markup` into the page with document.write. The markup travels in a
// single-quoted string literal: backslashes and apostrophes are escaped,
// carriage returns dropped, every "<" split as "<'+'" (so no closing script
// tag or comment opener appears in the script's text), U+2028 and U+2029
// written as escapes, and the lines are joined without separator, empty
// lines dropped.
std::string ConvertJs(std::string_view markup);

}  // namespace addelivery::fetching
