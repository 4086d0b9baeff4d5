#pragma once

#include <string>

namespace common {

// What the command line asks for. The server takes no arguments besides
// these flags, written with one dash or two ("-help", "--help").
enum class CommandLineAction {
  kRun,          // no flag: serve
  kHelp,         // -h, -help: the usage with every setting
  kVersion,      // -version: the build's version
  kPrintConfig,  // -print-config: the effective settings, secrets masked
  kBadFlag,      // anything else that looks like a flag (`error` names it)
};

struct CommandLine {
  CommandLineAction action = CommandLineAction::kRun;
  std::string program;  // argv[0]
  std::string error;    // for kBadFlag: "flag provided but not defined: -x"
};

// Parsing stops at the first argument that is not a flag, at a lone "-" and
// after "--"; later arguments are ignored.
CommandLine ParseCommandLine(int argc, char** argv);

}  // namespace common
