// How large a window opens on a screen that may be smaller than the size it asks for.
#pragma once

#include <optional>

#include "shell/backend.h"

namespace shell {

struct WindowFit {
  LogicalSize inner;                     // the web view's size when the window first shows
  std::optional<LogicalSize> min_inner;  // the smallest the user can make it
};

// `room`: what the screen leaves the web view, that is the monitor's work area less the window's
// own parts around the web view (menu bar, title bar). Each side larger than the room shrinks to
// it. The minimum gives way only to a room smaller still: a window that cannot be made smaller
// than the screen would hang off its edge.
WindowFit fit_to_room(LogicalSize inner, std::optional<LogicalSize> min_inner, LogicalSize room);

}  // namespace shell
