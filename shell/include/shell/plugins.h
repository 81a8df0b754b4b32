// The facilities the program installs: single-instance enforcement, URL-scheme delivery, message
// dialogs and the browser opener.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/dialog.h"
#include "shell/url.h"

namespace shell::plugins {

// Single-instance enforcement: a second launch hands its arguments and working directory to the
// running instance, whose callback runs on a worker thread, and ends with status 0.
using SecondLaunchCallback =
    std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
Plugin single_instance(SecondLaunchCallback on_second_launch);

// URL-scheme delivery. While the program runs, each delivery raises `kSchemeUrlEvent` on the main
// thread with a JSON array of the URL texts as its payload.
inline constexpr const char* kSchemeUrlEvent = "deep-link://new-url";
Plugin deep_link();
// The URLs the program was launched with; nothing when there were none.
Result<std::optional<std::vector<Url>>> launch_scheme_urls(App& app);

// Message dialogs.
Plugin dialog();
// A dialog with the facility's defaults: the product name as title, the information kind, the
// single button OK, no parent.
MessageDialog make_message_dialog(const App& app, std::string message);

// The browser opener.
Plugin opener();
// Hands the address to the system's default handler.
Result<void> open_in_browser(App& app, const std::string& address);

}  // namespace shell::plugins
