#pragma once

#include <string_view>

// The alphabets of request values that end up in markup or script as names.
// A value outside its alphabet is dropped by the reader, never escaped: these
// texts become parts of element ids and script identifiers.
namespace common {

// Letters, digits and "_", at least one: element suffixes, which are also
// pasted into script identifiers ("autoRefresh" + suffix).
bool IsSuffixText(std::string_view text);

// Letters, digits, "-" and "_", at least one: element ids.
bool IsElementIdText(std::string_view text);

}  // namespace common
