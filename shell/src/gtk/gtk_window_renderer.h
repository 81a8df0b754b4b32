// GTK's renderer for the shell's windows, chosen through GTK's own GSK_RENDERER variable.
#pragma once

#include <gio/gio.h>

#include "gtk/glib_ownership.h"

namespace shell::gtk {

// Has GTK draw windows with cairo, and with `without_gl` keeps GDK from opening GL at all (its
// GDK_DEBUG flag "gl-disable"). Call on the main thread before GTK opens the display (GDK reads
// its flags then) and only while the variables it sets are not set.
void draw_windows_with_cairo(bool without_gl);

// A launch context for programs the shell starts: they get the environment the user started
// the shell with, without what draw_windows_with_cairo added.
GRef<GAppLaunchContext> child_launch_context();

}  // namespace shell::gtk
