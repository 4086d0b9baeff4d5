#include "ssp/logger/ssp_logger.h"

#include "common/command_line.h"
#include "common/console.h"

namespace ssp::logger {

common::LineLog Log;

void Init(int argc, char** argv, const std::string& workspace_root) {
  common::ParseCommandLine(argc, argv);
  const std::string error = Log.Open(workspace_root + "/log/ssp.log");
  if (!error.empty()) common::Out(error);
}

}  // namespace ssp::logger
