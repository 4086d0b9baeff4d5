#include "redisclient/reply_text.h"

namespace redisclient {

std::pair<std::string, std::string> SplitBannerSize(std::string_view value) {
  const std::size_t first = value.find('X');
  if (first == std::string_view::npos) return {std::string(value), std::string()};
  std::string_view rest = value.substr(first + 1);
  return {std::string(value.substr(0, first)), std::string(rest.substr(0, rest.find('X')))};
}

}  // namespace redisclient
