#pragma once

#include <string_view>

// Reports go to standard output (or standard error for the few warnings that
// belong there), one line each. Lines from concurrent requests never mix.
namespace common {

// Writes `line` and a newline to standard output in one write.
void Out(std::string_view line);

// Writes `line` and a newline to standard error in one write.
void Err(std::string_view line);

}  // namespace common
