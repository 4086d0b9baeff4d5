#include "addelivery/helper/helper.h"

#include <charconv>

#include "common/text.h"

namespace addelivery::helper {
namespace {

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
  out = common::ReplaceAll(out, "u0026", "&");
  out = common::ReplaceAll(out, "\"{", "{");
  out = common::ReplaceAll(out, "}\"", "}");
  out = common::ReplaceAll(out, "\"[", "[");
  return common::ReplaceAll(out, "]\"", "]");
}

}  // namespace addelivery::helper
