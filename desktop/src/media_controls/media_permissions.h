// The media_permissions command: the page is always referred to the operating system's
// microphone and camera settings.
#pragma once

#include <array>
#include <string_view>

#include "shell/command.h"

namespace vorn {

// In the order the argument reader lists them.
inline constexpr std::array<std::string_view, 5> kMediaOperations{
    "status", "reset", "request_microphone", "request_camera", "ensure_microphone"};

void media_permissions(shell::CommandCall call);

}  // namespace vorn
