#pragma once

// The scrape: every series of the process in the Prometheus text format.

#include <string>
#include <string_view>

namespace metrics {

// The Content-Type of Exposition()'s text (text format 0.0.4).
inline constexpr std::string_view kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

// Reads every series of Process() now, with the readers of the stores.
std::string Exposition();

}  // namespace metrics
