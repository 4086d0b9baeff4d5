#include "logger/logger.h"

#include "common/command_line.h"
#include "common/console.h"
#include "configuration/configuration.h"

namespace logger {

common::LineLog Log;

void Init(int argc, char** argv) {
  common::ParseCommandLine(argc, argv);
  const std::string error = Log.Open(common::WorkspaceRoot() + configuration::Get("log_path"));
  if (!error.empty()) common::Out(error);
}

}  // namespace logger
