// One running instance per application id over the D-Bus session bus: a second launch hands its
// command line and working directory to the first and ends.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

#include "shell/backend.h"
#include "shell/result.h"

namespace shell::gtk {

// Registers the application. As the first instance: true. When another instance runs: forwards
// `args` (argv[0] first) and the working directory to it, and returns false. Without a session
// bus the application runs on its own, as a first instance.
Result<bool> register_or_forward(GApplication* app, const std::vector<std::string>& args);

// Gives up the bus name of a registered primary instance, and waits until the bus has let it
// go, so that a process started next owns it. Nothing for a remote or unregistered application.
void release_instance_name(GApplication* app);

// The first instance's side of a launch: a forwarded command line goes to the host (the
// URL-scheme option to `scheme_urls`, anything else to `second_launch`); the instance's own
// command line is ignored here, being this process's launch.
void deliver_forwarded_launch(GApplicationCommandLine* command_line, const BackendHost& host);

}  // namespace shell::gtk
