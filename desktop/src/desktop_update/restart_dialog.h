// The question before an update is installed: a restart dialog on the main window, answered on
// a dialog thread of its own.
#pragma once

#include <string_view>

#include "shell/app.h"
#include "shell/runtime.h"

namespace vorn {

inline constexpr std::string_view kRestartDialogTitle = "Restart Vorn to update?";
inline constexpr std::string_view kRestartDialogMessage =
    "Vorn will close briefly to install the verified update, then reopen. Finish any calls and "
    "save your work before continuing.";
inline constexpr std::string_view kRestartLabel = "Restart to update";
inline constexpr std::string_view kNotNowLabel = "Not now";

// The dialog thread's body: sends true exactly when the pressed button is "Restart to update";
// "Not now", a plain OK and a dialog closed without a button all send false. One send at most.
void run_restart_dialog(const shell::DialogAnswer& answer,
                        shell::OneShot<bool>::Sender& answer_channel);

// Shows the restart dialog, parented to the main window when the event loop can give its native
// handle, and waits for the answer without holding anything. False when the user declined or
// the dialog could not be shown.
bool confirm_restart(shell::App& app);

}  // namespace vorn
