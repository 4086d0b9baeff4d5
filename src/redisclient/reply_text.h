#pragma once

#include <string>
#include <string_view>
#include <utility>

// Plain text rules of the Redis access layer, kept apart from the I/O.
namespace redisclient {

// A banner size "728X90" as (width, height): the pieces before the first
// and second capital "X"; further pieces are ignored. Without an "X" the
// whole text is the width and the height is empty.
std::pair<std::string, std::string> SplitBannerSize(std::string_view value);

// `text` with every byte that does not start or belong to a well-formed
// UTF-8 sequence replaced by U+FFFD (one replacement per such byte).
std::string ValidUtf8(std::string_view text);

}  // namespace redisclient
