// Installing through the public entry point from a running bundle, then restarting into it.
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "bundle_fixture.h"
#include "tar_builder.h"

namespace shell::updater::testing {
namespace {

namespace fs = std::filesystem;

// Collects the command's standard output until end of file; `status` receives the raw wait status
// from `pclose`, which callers decode with `WIFEXITED` and `WEXITSTATUS`.
std::string output_of(const std::string& command, int* status) {
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    output.append(buffer, n);
  *status = ::pclose(pipe);
  return output;
}

TEST(Restart, RunsTheInstalledBundleWithTheStartEnvironmentAndNoArgumentsOrDescriptors) {
  BundleFixture fixture(bundle_files("0.2.7"));
  // The probe executable is copied into a bundle inside the fixture's folder, so the install
  // replaces the very bundle that is running.
  const fs::path bundle = fixture.folder() / "Probe.app";
  fs::create_directory(bundle);
  fs::copy_file(RESTART_PROBE, bundle / "probe");
  fs::permissions(bundle / "probe", fs::perms(0755));

  // The replacement executable is a shell script that reports its argument count, whether
  // descriptor `PROBE_FD` is open, and three variables, printing "unset" for any that is absent.
  TarBuilder tar;
  tar.dir("Probe.app");
  tar.file("Probe.app/probe",
           "#!/bin/sh\n"
           "if [ -e \"/proc/self/fd/$PROBE_FD\" ]; then fd=open; else fd=closed; fi\n"
           "echo \"new bundle, $# arguments, descriptor $fd\"\n"
           "echo \"kept ${PROBE_KEPT-unset}, set later ${PROBE_SET_LATER-unset}, startup id "
           "${DESKTOP_STARTUP_ID-unset}\"\n",
           0755);
  const fs::path package = fixture.folder().parent_path() / "package.app.tar.gz";
  std::ofstream(package, std::ios::binary) << tar.finish();

  int status = 0;
  // The environment it starts with, a launcher's startup-notification token among it.
  const std::string output = output_of(
      "env PROBE_FD=63 PROBE_KEPT=yes DESKTOP_STARTUP_ID=launcher-1 " +
          (bundle / "probe").string() + " " + package.string() + " getvorn://staff-sign-in/x",
      &status);

  EXPECT_EQ(output,
            "new bundle, 0 arguments, descriptor closed\n"
            "kept yes, set later unset, startup id unset\n");
  // The probe itself must also exit 0 after the restart.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace shell::updater::testing
