// The update state shared between the desktop_update command and the update flow.
#pragma once

#include <mutex>
#include <string>

namespace vorn {

struct UpdatesData {
  std::string phase = "idle";
};

// Shared state: the update data behind one lock.
struct Updates {
  std::mutex mutex;
  UpdatesData data;
};

}  // namespace vorn
