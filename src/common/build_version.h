#pragma once

#include <string_view>

namespace common {

// The version of this build: the project version, "+" and the commit as
// `git describe` names it ("0.1.0+709f215-dirty"). Defined by a file the
// build writes, linked into the server only.
std::string_view BuildVersion();

}  // namespace common
