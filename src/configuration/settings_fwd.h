#pragma once

// For headers that only pass the settings record by reference: a change to
// the record then recompiles the code that reads it, not every includer.
namespace configuration {
struct Settings;
}  // namespace configuration
