// The process's limit on open descriptors: the one it was started with, and the raised one it
// runs with.
//
// A desktop session starts programs with a soft limit of 1024 for the sake of programs that still
// wait on descriptors with select(), which cannot watch a descriptor numbered 1024 or above. The
// shell waits with poll and epoll only (GLib, libcurl and the web engine do too), so it raises its
// soft limit to the hard one, as browsers do; a program it starts gets the limit it was started
// with, for that program may be one that uses select().
#pragma once

#include <sys/resource.h>

namespace shell {

// The limit as the process was started: taken while the program is loaded, before any of it ran.
const rlimit& start_descriptor_limit();

// Raises the soft limit to the hard limit.
void raise_descriptor_limit();

// Puts the start soft limit back on the calling process (within its hard limit now), which is
// about to become another program: between fork and exec, or just before an exec. Only system
// calls, so safe in a forked child.
void restore_start_descriptor_limit();

}  // namespace shell
