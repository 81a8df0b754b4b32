// What the main web view may do: stay on the app origin, open no second window, and ask for the
// microphone and camera only on pages of the app origin.
#pragma once

#include <cstdint>
#include <string>

#include "main/main_window.h"
#include "shell/app.h"

namespace vorn {

// The answer by capture kind on a page of the app origin; every kind is denied on any other
// page.
shell::MediaAnswer media_capture_policy(shell::CaptureKind kind);

bool navigation_policy(shell::App& app, const shell::Url& app_url,
                       const LeaveDialogFlag& leave_dialog_open, const shell::Url& address);
shell::NewWindowAnswer new_window_policy(shell::App& app, const shell::Url& app_url,
                                         const LeaveDialogFlag& leave_dialog_open,
                                         shell::Url address);
shell::MediaAnswer media_permission_handler(const shell::Url& app_url, const shell::Webview& asking,
                                            shell::CaptureKind kind);
// Loading a page and changing the document title change nothing in the program.
void page_load_handler(const shell::Url& app_url, const shell::Window& window,
                       shell::PageLoadEvent event, const std::string& address);
void title_changed_handler(const shell::Url& app_url, const shell::Window& window,
                           const std::string& title);

}  // namespace vorn
