#pragma once

#include <string>
#include <string_view>

namespace common {

// `text` with every occurrence of `from` replaced by `to`, left to right, in
// one pass (a replacement is never searched again). An empty `from` changes
// nothing.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// `text` with every byte that does not start or belong to a well-formed
// UTF-8 sequence replaced by U+FFFD (one replacement per such byte).
std::string ValidUtf8(std::string_view text);

// ValidUtf8, with control bytes (C0 and DEL) replaced by U+FFFD too: text
// from a request that is stored or exported as it stands.
std::string CleanText(std::string_view text);

}  // namespace common
