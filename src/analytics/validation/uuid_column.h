#pragma once

#include <string_view>

#include "common/uuid.h"

namespace analytics::validation {

// The id in `text` for a UUID column. Text that is not a UUID (empty text
// included) gives the all-zero UUID and a warning line on standard error:
//   YYYY/MM/DD HH:MM:SS failed to parse UUID "<text>": <reason>
common::Uuid StringToUUID(std::string_view text);

}  // namespace analytics::validation
