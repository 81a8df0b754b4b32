// The page script that offers `window.__SHELL__.invoke(command, args)`.
#pragma once

#include <string>

namespace shell::gtk {

// Defines `window.__SHELL__` in the frame it runs in; meant to run at document start, before any
// page script, so that the page cannot replace what it captures.
std::string shell_bridge_script();

}  // namespace shell::gtk
