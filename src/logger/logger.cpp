#include "logger/logger.h"

#include "common/console.h"
#include "configuration/settings.h"

namespace logger {

common::LineLog Log;

void Init(const configuration::Settings& settings) {
  const std::string error = Log.Open(settings.tovira_home + settings.log_path);
  if (!error.empty()) common::Out(error);
}

}  // namespace logger
