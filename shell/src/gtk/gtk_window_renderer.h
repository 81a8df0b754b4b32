// GTK's renderer for the shell's windows, chosen through GTK's own GSK_RENDERER variable.
#pragma once

#include <gio/gio.h>

#include "gtk/gobject_ref.h"

namespace shell::gtk {

// Has GTK draw windows with cairo. Call on the main thread before the first window is realized
// (GTK reads the variable then), and only while GSK_RENDERER is not set.
void draw_windows_with_cairo();

// A launch context for programs the shell starts: they get the environment the user started
// the shell with, without what draw_windows_with_cairo added.
GObjectRef<GAppLaunchContext> child_launch_context();

}  // namespace shell::gtk
