#include "window_fit.h"

#include <algorithm>

namespace shell {

WindowFit fit_to_room(LogicalSize inner, std::optional<LogicalSize> min_inner, LogicalSize room) {
  // Even a screen with no room at all gets a window of one pixel, never of none.
  const int room_width = std::max(room.width, 1);
  const int room_height = std::max(room.height, 1);
  WindowFit fit;
  if (min_inner) {
    fit.min_inner = LogicalSize{std::min(min_inner->width, room_width),
                                std::min(min_inner->height, room_height)};
  }
  const LogicalSize floor = fit.min_inner.value_or(LogicalSize{1, 1});
  fit.inner = LogicalSize{std::max(std::min(inner.width, room_width), floor.width),
                          std::max(std::min(inner.height, room_height), floor.height)};
  return fit;
}

}  // namespace shell
