#include "desktop_update/restart_dialog.h"

#include <cstdint>
#include <memory>
#include <string>

#include "main/main_window.h"
#include "shell/plugins.h"

namespace vorn {

void run_restart_dialog(const shell::DialogAnswer& answer,
                        shell::OneShot<bool>::Sender& answer_channel) {
  answer_channel.send(answer.pressed_label && *answer.pressed_label == kRestartLabel);
}

bool confirm_restart(shell::App& app) {
  auto [sender, receiver] = shell::OneShot<bool>::channel();

  shell::MessageDialog dialog =
      shell::plugins::make_message_dialog(app, std::string(kRestartDialogMessage));
  dialog.title = kRestartDialogTitle;
  dialog.buttons = shell::OkCancelCustom{std::string(kRestartLabel), std::string(kNotNowLabel)};
  auto main_window = app.find_window(std::string(kMainLabel));
  if (main_window && app.native_window_handle(*main_window))
    dialog.parent_window = std::string(kMainLabel);

  // The sending end travels with the dialog; dropped unsent (the dialog never shown), it closes
  // the channel, which counts as a declined restart.
  auto channel = std::make_shared<shell::OneShot<bool>::Sender>(std::move(sender));
  (void)app.show_message_dialog_for_answer(
      std::move(dialog),
      [channel](shell::DialogAnswer answer) { run_restart_dialog(answer, *channel); });
  channel.reset();
  return receiver.receive().value_or(false);
}

}  // namespace vorn
