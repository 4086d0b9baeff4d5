#pragma once

#include <string_view>

#include "common/uuid.h"

namespace analytics::validation {

// The id in `text` for a UUID column. Text that is not a UUID (empty text
// included) gives the all-zero UUID and a warning on standard error
// (rate-limited):
//   failed to parse UUID "<text>": <reason>
common::Uuid StringToUUID(std::string_view text);

// The same for an id that a row may lack: empty text is the all-zero UUID
// without a warning.
common::Uuid OptionalUUID(std::string_view text);

}  // namespace analytics::validation
