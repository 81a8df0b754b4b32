// Asks the machine's EGL which GPUs it has and what GL renderer each one runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace shell::gtk {

// The GL_RENDERER text of a context on each GPU device that EGL lists (none on a machine with
// only the software device), or nothing when EGL cannot enumerate its devices or a GPU device
// did not answer. Needs no display and no GTK, so it can run on any thread.
std::optional<std::vector<std::string>> probe_gpu_renderers();

}  // namespace shell::gtk
