#pragma once

#include <string>
#include <string_view>

#include "configuration/settings.h"

// The texts of the informational flags.
namespace configuration {

// "--help": how to run the server and every setting with its default.
std::string UsageText(std::string_view program);

// "--print-config": every setting as the server would use it, one
// `key=value` line each, secrets replaced by "********" when set.
std::string EffectiveConfiguration(const SettingsResult& loaded);

}  // namespace configuration
