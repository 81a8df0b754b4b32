// The program's entry point and start-up.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "main/setup.h"
#include "shell/app.h"
#include "shell/backend.h"

namespace vorn {

// 8 MiB for the thread that builds the compiled context.
inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

// The shell's builder as the program configures it: the four facilities in order (single
// instance, URL-scheme delivery, message dialogs, browser opener), the command dispatcher, and
// the setup hook with its capture.
shell::Builder app_builder(SetupCapture capture);

using BackendFactory = std::function<std::unique_ptr<shell::Backend>()>;

// Checks the app origin, configures the shell, builds the compiled context on a thread of its
// own, builds the application and runs the event loop. Every failure before the loop ends the
// process with status 101 and a report on standard error.
[[noreturn]] void start(std::string_view app_origin, const BackendFactory& make_backend);

}  // namespace vorn
