#include "desktop_update/native/update_install.h"

#include "build_config.h"
#include "desktop_update/native/update_flow.h"
#include "desktop_update/restart_dialog.h"
#include "main/app_origin.h"
#include "main/main_window.h"
#include "shell/app.h"

namespace vorn {
namespace {

shell::Result<void> failure(std::string_view text) {
  return shell::fail(std::string(text));
}

// The user declined, or the dialog could not be shown: the package stays held.
shell::Result<void> stay_ready(Updates& updates) {
  auto held = map_update_state_lock_error(updates.data.lock());
  if (!held)
    return shell::fail_with(held.error());
  (*held)->snapshot.phase = "ready";
  return {};
}

// Whether the main web view's page is still on the app origin; the failure text otherwise.
shell::Result<void> still_on_app_origin(const MainWindow& main) {
  auto app_url = parse_app_origin(APP_ORIGIN);
  if (!app_url)
    return shell::fail_with(app_url.error());
  auto current = shell::current_webview_url(main.webview);
  if (!current || !is_app_origin(*current, *app_url))
    return failure(kNavigatedAway);
  return {};
}

// Takes the verified package out of the state; from here on the state holds none.
shell::Result<shell::updater::Package> take_verified_package(Updates& updates) {
  auto held = map_update_state_lock_error(updates.data.lock());
  if (!held)
    return shell::fail_with(held.error());
  auto package = std::exchange((*held)->verified_package, std::nullopt);
  if (!package)
    return shell::fail(std::string(kUpdateUnavailable));
  return std::move(*package);
}

// Restarts from the main thread, where the shell's facilities live; the flow's worker waits there
// until the process is replaced. Without an event loop the worker restarts itself.
void restart_into_new_version(shell::App& app, const InstallActions& actions) {
  auto restarted = app.query_event_loop<bool>([&app, &actions] {
    actions.restart(app);
    return true;
  });
  if (!restarted)
    actions.restart(app);
}

}  // namespace

shell::Result<void> run_install_task(const shell::updater::Update& update,
                                     shell::updater::Package& package,
                                     const InstallActions& actions) {
  if (auto verified = actions.verify(update, package); !verified)
    return verified;
  return actions.install(update, package);
}

InstallJob spawn_install_task(shell::App& app, shell::updater::Update update,
                              shell::updater::Package package, InstallActions actions) {
  auto [sender, receiver] = shell::OneShot<shell::Result<void>>::channel();
  // The job owns what it needs; should it end before sending, the dropped sender tells the flow.
  app.runtime().spawn_blocking(
      [sender = std::make_shared<shell::OneShot<shell::Result<void>>::Sender>(std::move(sender)),
       update = std::make_shared<shell::updater::Update>(std::move(update)),
       package = std::make_shared<shell::updater::Package>(std::move(package)),
       actions = std::move(actions)]() mutable {
        auto outcome = run_install_task(*update, *package, actions);
        // The bytes go before the answer: the flow may restart at once.
        package.reset();
        sender->send(std::move(outcome));
      });
  return std::move(receiver);
}

void install(shell::App& app, std::shared_ptr<Updates> updates,
             std::optional<shell::updater::Update> pending, UpdateFlowDone done,
             InstallActions actions) {
  // 1. The main window.
  auto main = main_webview_window(app);
  if (!main)
    return done(failure(kWindowUnavailable));

  // 2 to 6. The question; no lock is held while it is open.
  if (!confirm_restart(app))
    return done(stay_ready(*updates));

  // 7 and 8. Still the app's page in the window.
  if (auto on_origin = still_on_app_origin(*main); !on_origin)
    return done(std::move(on_origin));

  // 9 and 10. The package and the update it was verified for.
  auto package = take_verified_package(*updates);
  if (!package)
    return done(shell::fail_with(package.error()));
  if (!pending)
    return done(failure(kUpdateUnavailable));

  // 11 and 12. Verified again and installed on the blocking pool.
  auto job = spawn_install_task(app, std::move(*pending), std::move(*package), actions);
  auto outcome = job.receive();
  if (!outcome)
    return done(failure(kCouldNotStartUpdate));
  if (!*outcome)
    return done(failure(kCouldNotInstall));
  restart_into_new_version(app, actions);
}

}  // namespace vorn
