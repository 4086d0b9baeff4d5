#pragma once

#include "common/line_log.h"
#include "configuration/settings_fwd.h"

// The application log: workspace root + log_path.
namespace logger {

extern common::LineLog Log;

// Start-up step: open the application log.
void Init(const configuration::Settings& settings);

}  // namespace logger
