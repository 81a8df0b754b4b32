// The install operation of the update flow: the restart question, the package taken out of the
// state, verified again and installed on the blocking pool, and the restart into the new version.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "desktop_update/desktop_update.h"
#include "shell/bundle_install.h"
#include "shell/runtime.h"
#include "shell/updater.h"

namespace vorn {

inline constexpr std::string_view kWindowUnavailable = "Vorn window unavailable";
inline constexpr std::string_view kNavigatedAway =
    "Vorn navigated away. Please try updating again.";
inline constexpr std::string_view kCouldNotStartUpdate =
    "Couldn't start the update. Please download it again.";
inline constexpr std::string_view kCouldNotInstall =
    "Couldn't install the update. Please download it again.";

// What the install does outside the program's own logic. The defaults are the updater facility's
// signature test and installation and the shell's restart; tests put fakes in their place.
struct InstallActions {
  std::function<shell::Result<void>(const shell::updater::Update&, shell::updater::Package&)>
      verify = shell::updater::verify_update_signature;
  std::function<shell::Result<void>(const shell::updater::Update&, shell::updater::Package&)>
      install = [](const shell::updater::Update& update, shell::updater::Package& package) {
        return shell::updater::install_update_package({update.version, update.signature},
                                                      package.blocks());
      };
  // Does not return, but for a fake.
  std::function<void(shell::App&)> restart = [](shell::App& app) {
    shell::updater::restart_app(app);
  };
};

// The job's body: the signature test again, then the installation; the first error or success.
shell::Result<void> run_install_task(const shell::updater::Update& update,
                                     shell::updater::Package& package,
                                     const InstallActions& actions);

// Starts the job on the blocking pool, owning the update and the package. The handle yields the
// job's outcome, or nothing when the job did not run to its end.
using InstallJob = shell::OneShot<shell::Result<void>>::Receiver;
InstallJob spawn_install_task(shell::App& app, shell::updater::Update update,
                              shell::updater::Package package, InstallActions actions);

// The install operation. `done` runs with success when the user declines, with a failure text
// when the install cannot go on; after a successful installation the program restarts and
// `done` never runs.
void install(shell::App& app, std::shared_ptr<Updates> updates,
             std::optional<shell::updater::Update> pending, UpdateFlowDone done,
             InstallActions actions);

}  // namespace vorn
