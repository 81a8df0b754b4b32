// A second launch of the program brings the running instance's main window forward.
#pragma once

#include <string>
#include <vector>

#include "shell/app.h"

namespace vorn {

// Unminimize, show and focus the main window, in that order; nothing when there is none.
void bring_main_window_forward(shell::App& app);

// The single-instance facility's callback. The second launch's arguments and directory are not
// interpreted: a URL among them is not taken.
void single_instance_callback(shell::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace vorn
