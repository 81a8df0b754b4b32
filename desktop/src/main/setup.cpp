#include "main/setup.h"

#include "build_config.h"
#include "desktop_update/native/update_endpoint.h"
#include "desktop_update/updates.h"
#include "main/grants.h"
#include "main/main_window.h"
#include "main/menu.h"
#include "main/second_launch.h"
#include "shell/plugins.h"
#include "shell/updater.h"
#include "staff_login/handoff.h"

namespace vorn {

shell::Result<void> setup_app(SetupCapture capture, shell::App& app) {
  // 1. The update state, idle.
  app.put_shared_state(std::make_shared<Updates>());

  // 2. The update endpoint must pass its rule before the updater exists; the endpoint itself is
  // not kept (each check tests it again).
  if (auto endpoint = update_endpoint(); !endpoint)
    return shell::fail_with(endpoint.error());
  if (auto added =
          app.install_plugin_at_runtime(shell::updater::plugin(std::string(UPDATE_PUBLIC_KEY)));
      !added) {
    return added;
  }

  // 3. No pending staff sign-in handoff.
  app.put_shared_state(std::make_shared<Handoff>());

  // 4. Addresses of the URL scheme: those that arrive while the program runs, then those it was
  // launched with, handed over once, whole and in order.
  app.subscribe_event(shell::plugins::kSchemeUrlEvent,
                      [&app](const std::string& payload) { scheme_url_listener(app, payload); });
  auto launch_urls = shell::plugins::launch_scheme_urls(app);
  if (!launch_urls)
    return shell::fail_with(launch_urls.error());
  if (*launch_urls)
    accept_staff_handoff(app, std::move(**launch_urls));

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
