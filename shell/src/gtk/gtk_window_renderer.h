// How the shell's windows and web views render, set through GTK's and the engine's own
// documented environment variables.
#pragma once

#include <gio/gio.h>

#include "gtk/glib_ownership.h"
#include "rendering_mode.h"

namespace shell::gtk {

// Sets the variables `choices` asks for: WEBKIT_DISABLE_COMPOSITING_MODE for web views without
// GL compositing, GSK_RENDERER for windows drawn with cairo, and GDK_DEBUG's "gl-disable" to keep
// GDK from opening GL at all. Call on the main thread before GTK opens the display and before
// the first web context (both read their variables then), only for variables that are not set.
void apply_rendering_choices(const RenderingChoices& choices);

// A launch context for programs the shell starts: they get the environment the user started
// the shell with, without what apply_rendering_choices added.
GRef<GAppLaunchContext> child_launch_context();

}  // namespace shell::gtk
