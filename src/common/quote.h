#pragma once

#include <string>
#include <string_view>

namespace common {

// `text` in double quotes the way error texts and warnings show values:
// printable ASCII as is, quotes and backslashes escaped, other bytes as
// escapes, so a hostile value cannot put control bytes into a log line.
std::string QuoteText(std::string_view text);

}  // namespace common
