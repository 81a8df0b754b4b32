// The update state shared between the desktop_update command and the update flow.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "build_config.h"
#include "shell/guarded.h"
#include "shell/result.h"
#include "shell/updater.h"

namespace vorn {

inline constexpr std::string_view kUpdateStateUnavailable = "Update state unavailable";

// The public part of the state: every reply of desktop_update.
struct UpdateSnapshot {
  std::string phase = "idle";
  std::string current_version = std::string(kAppVersion);
  std::optional<std::string> version;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::string> message;
};

// The snapshot as compact JSON, its members in the order declared above.
std::string snapshot_json(const UpdateSnapshot& snapshot);

struct UpdatesData {
  UpdateSnapshot snapshot;
  // The update the last check found; a check that finds nothing clears it.
  std::optional<shell::updater::Update> pending_update;
  // The downloaded and verified package, until an install takes it.
  std::optional<shell::updater::Package> verified_package;
  // When the last check started, on the monotonic clock (it stands still while the computer
  // sleeps).
  std::optional<std::chrono::steady_clock::time_point> last_check;
};

// Shared state: the update data behind one lock that remembers a holder that ended abnormally.
struct Updates {
  shell::Guarded<UpdatesData> data;
};

using UpdatesLock = shell::Guarded<UpdatesData>::Lock;

// The held lock, or, when it is poisoned (already released again), "Update state unavailable".
shell::Result<UpdatesLock> map_update_state_lock_error(std::optional<UpdatesLock> attempt);

}  // namespace vorn
