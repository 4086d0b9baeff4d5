#pragma once

#include <string_view>

// Reports go to standard output (or standard error for the few warnings that
// belong there), one line each. Lines from concurrent requests never mix.
// Lines are buffered and written within about 10 ms, and at normal exit.
namespace common {

// Adds `line` and a newline to standard output.
void Out(std::string_view line);

// Adds `line` and a newline to standard error.
void Err(std::string_view line);

// Writes what is buffered now.
void FlushConsole();

}  // namespace common
