// Hands an address to the desktop's default handler for it.
#pragma once

#include <string>

#include "shell/result.h"

namespace shell::gtk {

// Call on the main thread.
Result<void> launch_default_handler(const std::string& address);

}  // namespace shell::gtk
