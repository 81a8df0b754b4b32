// The running instance reached from outside: a second launch brings the main window forward, and
// addresses of the URL scheme go to the staff sign-in handoff intake.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/url.h"

namespace vorn {

// Unminimize, show and focus the main window, in that order; nothing when there is none. From
// any thread.
void bring_main_window_forward(shell::App& app);

// The single-instance facility's callback. The second launch's arguments and directory are not
// interpreted: a URL among them is not taken.
void single_instance_callback(shell::App& app, std::vector<std::string> args, std::string cwd);

// The URL-scheme event's payload: exactly one JSON array of strings, white space around it
// allowed, each string an absolute URL. Nothing when any of that fails.
std::optional<std::vector<shell::Url>> read_scheme_url_payload(std::string_view payload);

// The listener of the URL-scheme event: the payload's URLs go to the handoff intake; an
// unreadable payload is dropped whole and silently.
void scheme_url_listener(shell::App& app, const std::string& payload);

}  // namespace vorn
