#include "ssp/logger/ssp_logger.h"

#include "common/console.h"

namespace ssp::logger {

common::LineLog Log;

void Init(const std::string& workspace_root) {
  const std::string error = Log.Open(workspace_root + "/log/ssp.log");
  if (!error.empty()) common::Out(error);
}

}  // namespace ssp::logger
