// The device_vault command: short device secrets in the operating system's credential store.
#pragma once

#include <string_view>

#include "shell/app.h"
#include "shell/command.h"

namespace vorn {

// Runs the command to completion on the calling thread and answers through the call's reply.
void device_vault(shell::App& app, shell::CommandCall call);

// 22 bytes of the URL-safe Base64 alphabet: 16 bytes written in unpadded URL-safe Base64.
bool is_valid_device_secret(std::string_view text);

}  // namespace vorn
