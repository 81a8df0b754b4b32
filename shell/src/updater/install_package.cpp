// The installation for the running program: its bundle is found from the executable, and the
// installation runs with administrator rights when the bundle's folder is not the user's.
#include <fcntl.h>
#include <unistd.h>

#include <linux/close_range.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app_backend.h"
#include "descriptor_limit.h"
#include "shell/bundle_install.h"
#include "start_environment.h"
#include "updater/install_bundle.h"

namespace shell::updater {

Result<BundleTarget> running_bundle() {
  static const Result<BundleTarget> found = []() -> Result<BundleTarget> {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
      return fail("the program's executable cannot be found: " + error.message());
    const auto bundle = executable.parent_path();
    const std::string name = bundle.filename();
    if (name.size() <= 4 || !name.ends_with(".app"))
      return fail("the program does not run from a bundle");
    return BundleTarget{bundle, executable.filename()};
  }();
  return found;
}

namespace {

// The environment the program was started with, not the one it runs with now: the shell has set
// variables for itself since (its rendering choices), which the new process would take for the
// user's own and hand on to the programs it starts. Left out as well: the launcher's
// startup-notification token, which belonged to the launch that has ended.
std::vector<char*> restart_environment() {
  std::vector<char*> entries;
  for (const std::string& entry : start_environment()) {
    if (entry.starts_with("DESKTOP_STARTUP_ID=") || entry.starts_with("XDG_ACTIVATION_TOKEN="))
      continue;
    entries.push_back(const_cast<char*>(entry.c_str()));
  }
  entries.push_back(nullptr);
  return entries;
}

}  // namespace

Result<void> install_update_package(const PackageSignature& signature,
                                    std::span<const std::string_view> package) {
  auto target = running_bundle();
  if (!target)
    return fail_with(target.error());
  if (can_write_bundle_folder(*target))
    return install_bundle(*target, package);
  // The desktop's own administrator prompt; never a question on a terminal.
  return install_bundle_elevated(*target, signature, package,
                                 Elevation{{"/usr/bin/pkexec", "--disable-internal-agent"},
                                           target->bundle / kInstallHelperName});
}

void restart_app(App& app) {
  // Resolved before any installation, so this names the bundle's path, not the moved old tree.
  auto target = running_bundle();
  std::string executable =
      target ? (target->bundle / target->executable).string() : std::string("/proc/self/exe");
  backend_of(app).release_primary_instance();
  std::fflush(nullptr);
  // Nothing this process has open reaches the new one.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  char* argv[] = {executable.data(), nullptr};
  const std::vector<char*> environment = restart_environment();
  // Like the environment, the limit it was started with; it raises its own again.
  restore_start_descriptor_limit();
  ::execve(executable.c_str(), argv, environment.data());
  std::fprintf(stderr, "cannot restart %s: %s\n", executable.c_str(), std::strerror(errno));
  std::_Exit(1);
}

}  // namespace shell::updater
