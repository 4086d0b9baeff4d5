/*
 * Turns markup into a two-statement script in two passes: the first escapes what could break a
 * single-quoted literal, the second removes the line feeds that were left in.
 */
#include "addelivery/fetching/convert_js.h"

namespace addelivery::fetching {

namespace {

constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";
constexpr std::string_view kParagraphSeparator = "\xE2\x80\xA9";

// The markup escaped for the literal, line feeds still in place.
std::string EscapeForLiteral(std::string_view markup) {
  std::string out;
  out.reserve(markup.size() + markup.size() / 8);
  for (std::size_t i = 0; i < markup.size(); ++i) {
    const char c = markup[i];
    // compare shortens its range at the end of the text, so a cut-off separator simply does not
    // match.
    if (markup.compare(i, kLineSeparator.size(), kLineSeparator) == 0) {
      out += "\\u2028";
      // Skips two bytes; the loop's ++i skips the third.
      i += kLineSeparator.size() - 1;
    } else if (markup.compare(i, kParagraphSeparator.size(), kParagraphSeparator) == 0) {
      out += "\\u2029";
      i += kParagraphSeparator.size() - 1;
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r') {
      continue;
    } else if (c == '\'') {
      out += "\\'";
    } else if (c == '<') {
      out += "<'+'";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string ConvertJs(std::string_view markup) {
  const std::string escaped = EscapeForLiteral(markup);
  std::string joined;
  joined.reserve(escaped.size());
  for (char c : escaped) {
    // A raw line feed would end the literal early.
    if (c != '\n') joined += c;
  }
  return "var ox_name ='" + joined + "';\ndocument.write(ox_name);\n";
}

}  // namespace addelivery::fetching
