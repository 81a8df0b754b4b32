// The leave-the-app dialog: a foreign web address that the main window turned away may be
// opened in the system browser once the user confirms.
#pragma once

#include <string>
#include <string_view>

#include "main/main_window.h"
#include "shell/app.h"

namespace vorn {

inline constexpr std::string_view kLeaveDialogTitle = "Leave Vorn?";
inline constexpr std::string_view kLeaveDialogQuestion = "Open this address in your browser?";
inline constexpr std::string_view kOpenBrowserLabel = "Open browser";
inline constexpr std::string_view kCancelLabel = "Cancel";
inline constexpr std::size_t kMaxOfferedAddressBytes = 4096;

// Offers the address in a dialog unless it is no plain web address, carries credentials, is
// too long, or another leave dialog is pending. Never waits for the user.
void confirm_open_in_browser(shell::App& app, const shell::Url& address,
                             const LeaveDialogFlag& leave_dialog_open);

// The dialog's answer step, on the dialog's own thread.
void answer_leave_dialog(shell::App& app, const std::string& address,
                         const LeaveDialogFlag& leave_dialog_open, bool confirmed);

}  // namespace vorn
