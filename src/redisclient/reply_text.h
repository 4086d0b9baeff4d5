#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/text.h"

// Plain text rules of the Redis access layer, kept apart from the I/O.
namespace redisclient {

// A banner size "728X90" as (width, height): the pieces before the first
// and second capital "X"; further pieces are ignored. Without an "X" the
// whole text is the width and the height is empty.
std::pair<std::string, std::string> SplitBannerSize(std::string_view value);

// Catalogue values are kept as valid UTF-8 (common::ValidUtf8).
using common::ValidUtf8;

}  // namespace redisclient
