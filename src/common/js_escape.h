#pragma once

#include <string>
#include <string_view>

namespace common {

// Escapes `text` for use inside a quoted JavaScript string literal (single
// or double quotes) in an inline script element, so that the literal's
// value is exactly `text`:
//   \ ' "              become \\ \' \"
//   newline, CR, tab   become \n \r \t; other control bytes \u00XX
//   U+2028, U+2029     become \u2028 \u2029 (line terminators in older engines)
//   "</"               becomes "<\/" (cannot close the script element)
//   "<!--"             becomes "<\!--" (cannot open a script comment state)
// Other bytes, UTF-8 sequences included, are copied unchanged.
std::string JsEscape(std::string_view text);

}  // namespace common
