#pragma once

#include <regex>
#include <string>

namespace test_support {

// Captured console output with each record's time and level taken off, so
// that a test compares the messages alone.
inline std::string Messages(const std::string& captured) {
  static const std::regex prefix(R"((^|\n)\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d (INFO|WARN|ERROR) )");
  return std::regex_replace(captured, prefix, "$1");
}

}  // namespace test_support
