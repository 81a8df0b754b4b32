// The one door through which page scripts reach the program's commands.
#pragma once

#include "shell/command.h"

namespace vorn {

// Takes a call of one of the four commands: device_vault runs here and now, the others as tasks
// on the asynchronous runtime. Any other name is left to the shell ("Command {} not found").
bool invoke_dispatcher(shell::CommandCall call);

}  // namespace vorn
