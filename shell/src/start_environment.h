// The environment this process was started with.
#pragma once

#include <string>
#include <vector>

namespace shell {

// The process's environment as it was when the program was loaded, "NAME=value" each, in their
// order: taken before the shell sets any variable for itself (its rendering choices, for one),
// so a process that stands in for this one gets the user's environment and not the shell's.
const std::vector<std::string>& start_environment();

}  // namespace shell
