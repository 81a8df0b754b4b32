// The size a window opens at: the size asked for, within what the screen can show.
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "shell/backend.h"

namespace shell::gtk {

// For a realized window whose child is `content`: sets the window's default size and the
// content's minimum so that the content opens at `inner` and cannot shrink below `min_inner`,
// each cut down to what the work area of the window's monitor leaves the content (after the
// window's menu bar and title bar), so that the whole window fits on the screen.
void size_window_for_screen(GtkWindow* window, GtkWidget* content, LogicalSize inner,
                            std::optional<LogicalSize> min_inner);

}  // namespace shell::gtk
