#include "logger/logger.h"

#include "common/command_line.h"
#include "common/console.h"
#include "configuration/settings.h"

namespace logger {

common::LineLog Log;

void Init(int argc, char** argv, const configuration::Settings& settings) {
  common::ParseCommandLine(argc, argv);
  const std::string error = Log.Open(settings.tovira_home + settings.log_path);
  if (!error.empty()) common::Out(error);
}

}  // namespace logger
