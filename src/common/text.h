#pragma once

#include <string>
#include <string_view>

namespace common {

// `text` with every occurrence of `from` replaced by `to`, left to right, in
// one pass (a replacement is never searched again). An empty `from` changes
// nothing.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace common
