#include "analytics/validation/validation.h"

#include <string>

#include "common/console.h"
#include "common/line_log.h"

namespace analytics::validation {
namespace {

// Control bytes of a hostile value would otherwise reach the operator's
// terminal or log collector as they are.
std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      out += '\\';
      switch (c) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '\n': out += 'n'; break;
        case '\r': out += 'r'; break;
        case '\t': out += 't'; break;
        default:
          out += 'x';
          out += kHex[c >> 4];
          out += kHex[c & 15];
      }
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

common::Uuid StringToUUID(std::string_view text) {
  auto parsed = common::ParseUuid(text);
  if (parsed.ok()) return parsed.uuid;
  common::Err(common::LocalTimestamp() + " failed to parse UUID \"" + Printable(text) +
              "\": " + parsed.error);
  return common::Uuid{};
}

}  // namespace analytics::validation
