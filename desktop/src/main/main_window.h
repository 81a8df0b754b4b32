// The main window: one window and one web view, both labelled "main", on the web app.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace vorn {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr shell::LogicalSize MAIN_WINDOW_INNER_SIZE{1360, 900};
inline constexpr shell::LogicalSize MAIN_WINDOW_MIN_INNER_SIZE{760, 560};
// The name of the web-view shell, as the page bridge object tells it.
inline constexpr std::string_view kEngineName = "webkitgtk-shell";

// One leave-the-app dialog at a time, across the navigation and new-window policies.
using LeaveDialogFlag = std::shared_ptr<std::atomic<bool>>;

struct MainWindow {
  shell::Window window;
  shell::Webview webview;
};

// The text between double quotes, with quotes, backslashes and control characters escaped.
std::string json_string_literal(std::string_view text);

// The page-start script that installs the read-only `__VORN_DESKTOP__` object in top-level
// documents of the app origin.
std::string page_bridge_script(const shell::Url& app_url);

shell::WindowBuilder main_window_builder(const shell::Url& page);
shell::WindowBuilder& main_window_min_size(shell::WindowBuilder& builder);

// Creates the main window with its page bridge script and handlers.
shell::Result<void> create_main_window(shell::App& app, const shell::Url& app_url,
                                       bool ephemeral_start, LeaveDialogFlag leave_dialog_open);

// The main window and its web view, when a window labelled "main" holds only web views of its
// own label.
std::optional<MainWindow> main_webview_window(const shell::App& app);

}  // namespace vorn
