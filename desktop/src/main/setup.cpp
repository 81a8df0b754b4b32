#include "main/setup.h"

#include "desktop_update/updates.h"
#include "main/grants.h"
#include "main/main_window.h"
#include "main/menu.h"
#include "staff_login/handoff.h"

namespace vorn {

shell::Result<void> setup_app(SetupCapture capture, shell::App& app) {
  // 1. The update state, idle.
  app.put_shared_state(std::make_shared<Updates>());

  // 3. No pending staff sign-in handoff.
  app.put_shared_state(std::make_shared<Handoff>());

  // 5. The page grants, unless the start is ephemeral.
  if (!capture.ephemeral_start) {
    if (auto granted = grant_page_capabilities(app, capture.app_url); !granted)
      return granted;
  }

  // 6. The menu bar and its handler.
  if (auto installed = install_menu(app, capture.app_url); !installed)
    return installed;

  // 7. The main window, last, so a failing hook never shows a window.
  auto leave_dialog_open = std::make_shared<std::atomic<bool>>(false);
  return create_main_window(app, capture.app_url, capture.ephemeral_start,
                            std::move(leave_dialog_open));
}

}  // namespace vorn
