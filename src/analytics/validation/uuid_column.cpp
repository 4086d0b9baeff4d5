#include "analytics/validation/uuid_column.h"

#include <string>

#include "common/console.h"
#include "common/quote.h"

namespace analytics::validation {

common::Uuid StringToUUID(std::string_view text) {
  auto parsed = common::ParseUuid(text);
  if (parsed.ok()) return parsed.uuid;
  common::WarnErr("failed to parse UUID " + common::QuoteText(text) + ": " + parsed.error);
  return common::Uuid{};
}

common::Uuid OptionalUUID(std::string_view text) {
  if (text.empty()) return common::Uuid{};
  return StringToUUID(text);
}

}  // namespace analytics::validation
