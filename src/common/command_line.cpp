#include "common/command_line.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "common/console.h"

namespace common {

void ParseCommandLine(int argc, char** argv) {
  const std::string usage = std::string("Usage of ") + (argc > 0 ? argv[0] : "tovira-adserver") + ":";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg.front() != '-') return;
    if (arg == "--") return;
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name.front() == '-' || name.front() == '=') {
      Err("bad flag syntax: " + std::string(arg));
      Err(usage);
      std::exit(2);
    }
    name = name.substr(0, name.find('='));
    if (name == "h" || name == "help") {
      Err(usage);
      std::exit(0);
    }
    Err("flag provided but not defined: -" + std::string(name));
    Err(usage);
    std::exit(2);
  }
}

}  // namespace common
