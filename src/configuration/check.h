#pragma once

#include <string>
#include <vector>

#include "configuration/configuration.h"
#include "configuration/settings_fwd.h"

// The start-up check of a parsed settings record against the machine it runs
// on: what must be set, files that must open, directories that must take
// writes, and names in configuration.env that are no setting at all. Runs
// before any connection or listener, so a bad deployment stops at once
// instead of serving half-configured.
namespace configuration {

// One line per problem, each naming the key and its value; empty when the
// server can start. `file` is what configuration.env assigned.
std::vector<std::string> CheckSettings(const Settings& settings, const Assignments& file);

// The closest known setting to a misspelt name, empty when none is close.
std::string SuggestKey(const std::string& name);

}  // namespace configuration
