// The desktop_update command: the page drives updates with "status", "check", "download" and
// "install", and every answer is a snapshot of the update state.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "desktop_update/updates.h"
#include "shell/command.h"

namespace vorn {

enum class UpdateOperation { Status, Check, Download, Install };
inline constexpr std::array<std::string_view, 4> kUpdateOperations = {"status", "check", "download",
                                                                      "install"};

// The update flow as the command sees it: started with the operation, the application, the state
// and the copy of the pending update taken under the lock; `done` runs once with the outcome.
using UpdateFlowDone = std::function<void(shell::Result<void>)>;
using UpdateFlow = std::function<void(UpdateOperation, shell::App&, std::shared_ptr<Updates>,
                                      std::optional<shell::updater::Update>, UpdateFlowDone)>;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The command with the program's update flow and the monotonic clock.
void desktop_update(shell::CommandCall call);

// The command with the given flow and clock (the seam for tests of the command's own rules).
void desktop_update(shell::CommandCall call, UpdateFlow flow, MonotonicClock now);

}  // namespace vorn
