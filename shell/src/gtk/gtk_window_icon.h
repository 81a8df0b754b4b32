// A window icon from raw pixels.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

namespace shell::gtk {

// Shows the 32x32 RGBA image as the window's icon once the window has a surface.
void set_window_icon(GtkWindow* window, const std::vector<std::uint8_t>& rgba);

}  // namespace shell::gtk
