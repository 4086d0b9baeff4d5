#pragma once

namespace common {

// The server takes no options. An argument that looks like an option ends
// the process: "-h"/"-help" print the usage line (status 0), anything else
// is reported as undefined (status 2). Parsing stops at the first argument
// that is not an option, at a lone "-" and after "--".
void ParseCommandLine(int argc, char** argv);

}  // namespace common
