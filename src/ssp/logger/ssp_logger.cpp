#include "ssp/logger/logger.h"

#include "common/command_line.h"
#include "common/console.h"

namespace ssp::logger {

common::LineLog Log;

void Init(int argc, char** argv) {
  common::ParseCommandLine(argc, argv);
  const std::string error = Log.Open(common::WorkspaceRoot() + "/log/ssp.log");
  if (!error.empty()) common::Out(error);
}

}  // namespace ssp::logger
