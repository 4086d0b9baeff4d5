#pragma once

#include <string>
#include <utility>
#include <vector>

// The configuration file: KEY=VALUE assignments copied into the process
// environment at start-up, before the settings record is read from it.
namespace configuration {

// Copies the KEY=VALUE assignments of an .env file into the environment,
// keeping every variable that is already set. Returns false (with the
// reason in `error`) when the file cannot be read.
// `assignments`, when given, receives every name and value the file assigns,
// in file order, set in the environment or not.
using Assignments = std::vector<std::pair<std::string, std::string>>;
bool LoadEnvFile(const std::string& path, std::string* error, Assignments* assignments = nullptr);

}  // namespace configuration
