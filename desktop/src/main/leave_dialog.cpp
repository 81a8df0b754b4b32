#include "main/leave_dialog.h"

#include "shell/plugins.h"

namespace vorn {

void confirm_open_in_browser(shell::App& app, const shell::Url& address,
                             const LeaveDialogFlag& leave_dialog_open) {
  if (address.scheme != "http" && address.scheme != "https")
    return;
  if (!address.username.empty() || !address.password.empty())
    return;
  std::string text = address.href();
  if (text.size() > kMaxOfferedAddressBytes)
    return;
  // Claim last, so an address that is not offered never touches the flag.
  if (leave_dialog_open->exchange(true, std::memory_order_acq_rel))
    return;

  shell::MessageDialog dialog =
      shell::plugins::make_message_dialog(app, std::string(kLeaveDialogQuestion) + "\n\n" + text);
  dialog.title = kLeaveDialogTitle;
  dialog.buttons = shell::OkCancelCustom{std::string(kOpenBrowserLabel), std::string(kCancelLabel)};

  // If the loop no longer runs the dialog is never shown and the flag stays claimed; nothing
  // can show a dialog any more anyway.
  (void)app.show_message_dialog(
      std::move(dialog), [&app, text = std::move(text), flag = leave_dialog_open](bool confirmed) {
        answer_leave_dialog(app, text, flag, confirmed);
      });
}

void answer_leave_dialog(shell::App& app, const std::string& address,
                         const LeaveDialogFlag& leave_dialog_open, bool confirmed) {
  if (confirmed)
    (void)shell::plugins::open_in_browser(app, address);
  leave_dialog_open->store(false, std::memory_order_release);
}

}  // namespace vorn
