#include "common/command_line.h"

#include <string_view>

namespace common {

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine parsed;
  parsed.program = argc > 0 ? argv[0] : "tovira-adserver";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg.front() != '-') break;
    if (arg == "--") break;
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name.front() == '-' || name.front() == '=') {
      parsed.action = CommandLineAction::kBadFlag;
      parsed.error = "bad flag syntax: " + std::string(arg);
      return parsed;
    }
    name = name.substr(0, name.find('='));
    if (name == "h" || name == "help") {
      parsed.action = CommandLineAction::kHelp;
    } else if (name == "version") {
      parsed.action = CommandLineAction::kVersion;
    } else if (name == "print-config") {
      parsed.action = CommandLineAction::kPrintConfig;
    } else {
      parsed.action = CommandLineAction::kBadFlag;
      parsed.error = "flag provided but not defined: -" + std::string(name);
    }
    return parsed;
  }
  return parsed;
}

}  // namespace common
