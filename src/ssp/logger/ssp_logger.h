#pragma once

#include <string>

#include "common/line_log.h"

// The SSP log: workspace root + "/log/ssp.log".
namespace ssp::logger {

extern common::LineLog Log;

// Start-up step: open the SSP log.
void Init(const std::string& workspace_root);

}  // namespace ssp::logger
