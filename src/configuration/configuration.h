#pragma once

#include <string>

// The configuration file: KEY=VALUE assignments copied into the process
// environment at start-up, before the settings record is read from it.
namespace configuration {

// Copies the KEY=VALUE assignments of an .env file into the environment,
// keeping every variable that is already set. Returns false (with the
// reason in `error`) when the file cannot be read.
bool LoadEnvFile(const std::string& path, std::string* error);

}  // namespace configuration
