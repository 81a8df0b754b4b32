// The menu bar: "Vorn" (Quit), "Edit" (the standard editing items) and "View" with the
// program's two actions.
#pragma once

#include <string_view>

#include "shell/app.h"

namespace vorn {

inline constexpr std::string_view kReloadItemId = "reload-vorn";
inline constexpr std::string_view kCompatibilityItemId = "desktop-status";

// Run in the main web view's top-level page: composes a report of the web APIs the embedded web
// view offers and hands it to `window.alert`, only on pages that have `__VORN_DESKTOP__`.
extern const std::string_view CompatibilityCheckScript;

shell::MenuBar menu_bar();

// Builds and installs the menu bar and registers the menu handler.
shell::Result<void> install_menu(shell::App& app, const shell::Url& app_url);

void handle_menu_item(shell::App& app, const shell::Url& app_url, const shell::MenuEvent& event);

}  // namespace vorn
