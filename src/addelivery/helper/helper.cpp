#include "addelivery/helper/helper.h"

#include <charconv>

namespace addelivery::helper {
namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t pos; (pos = text.find(from, start)) != std::string::npos; start = pos + from.size()) {
    out.append(text, start, pos - start);
    out += to;
  }
  out.append(text, start);
  text = std::move(out);
}

template <typename Int>
std::string Join(std::span<const Int> values, std::string_view delimiter) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += delimiter;
    out += IntToString(values[i]);
  }
  return out;
}

}  // namespace

std::string IntToString(std::int64_t value) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return std::string(buf, end);
}

std::string ArrayOfInttoString(std::span<const std::int64_t> values, std::string_view delimiter) {
  return Join(values, delimiter);
}

std::string ArrayOfInttoString(std::span<const int> values, std::string_view delimiter) {
  return Join(values, delimiter);
}

std::string ConvertStrJsonToRawJson(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '\\') out += c;
  }
  ReplaceAll(out, "u0026", "&");
  ReplaceAll(out, "\"{", "{");
  ReplaceAll(out, "}\"", "}");
  ReplaceAll(out, "\"[", "[");
  ReplaceAll(out, "]\"", "]");
  return out;
}

}  // namespace addelivery::helper
