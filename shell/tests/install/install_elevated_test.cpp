// The installation for a bundle whose folder the user cannot write: the installer runs the helper
// through the elevation command (pkexec). The test runs as root and drops to "nobody" in a child
// for the user's side. What cannot be exercised here: a real polkit agent that asks an
// administrator and grants; a set-uid stand-in plays the granted prompt.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bundle_fixture.h"
#include "tar_builder.h"
#include "updater/install_bundle.h"

namespace shell::updater::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

constexpr uid_t kNobody = 65534;

const BundleFiles& old_files() {
  static const BundleFiles files = bundle_files("0.2.7");
  return files;
}
const BundleFiles& new_files() {
  static const BundleFiles files = bundle_files("0.3.0");
  return files;
}

enum class UserSide { installed, failed, could_write };

// The user's side, as "nobody", in a child process.
UserSide install_as_nobody(const BundleFixture& fixture, const std::string& package,
                           const Elevation& elevation) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      ::_exit(3);
    if (can_write_bundle_folder(fixture.target()))
      ::_exit(2);
    auto result = install_bundle_elevated(fixture.target(), chunked(package), elevation);
    ::_exit(result.ok() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 2) << status;
  switch (WEXITSTATUS(status)) {
    case 0:
      return UserSide::installed;
    case 2:
      return UserSide::could_write;
    default:
      return UserSide::failed;
  }
}

class ElevatedInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "needs root to play the user and the administrator";
    char pattern[] = "/tmp/elevation-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    tools_ = pattern;
    fs::permissions(tools_, fs::perms(0755));
  }
  void TearDown() override {
    std::error_code ignored;
    if (!tools_.empty())
      fs::remove_all(tools_, ignored);
  }

  // The stand-in for a granted prompt, set-uid root in a folder only root writes.
  fs::path granting_command() const {
    const fs::path command = tools_ / "run-as-root";
    fs::copy_file(RUN_AS_ROOT, command);
    ::chmod(command.c_str(), 04755);
    return command;
  }

  fs::path script(const std::string& name, const std::string& body) const {
    const fs::path path = tools_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms(0755));
    return path;
  }

  BundleFixture fixture_{old_files()};
  fs::path tools_;
};

TEST_F(ElevatedInstall, RefusedOrUnavailableRightsInstallNothing) {
  const std::string package = package_of(new_files());
  const struct {
    const char* name;
    std::vector<std::string> command;
  } cases[] = {
      // The real pkexec: here it finds no polkit authority or agent and fails; on a desktop
      // without an agent it fails the same way.
      {"pkexec", {"/usr/bin/pkexec", "--disable-internal-agent"}},
      {"no elevation command", {"/nonexistent/pkexec"}},
      // pkexec's status when the user dismisses the prompt.
      {"prompt dismissed", {script("dismissed", "exit 126").string()}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(install_as_nobody(fixture_, package, Elevation{c.command, INSTALL_HELPER}),
              UserSide::failed)
        << c.name;
    EXPECT_EQ(fixture_.snapshot(), expected_snapshot(old_files())) << c.name;
    EXPECT_THAT(fixture_.others_in_folder(), IsEmpty()) << c.name;
  }
}

TEST_F(ElevatedInstall, GrantedRightsInstallThroughTheHelper) {
  const Elevation granted{{granting_command().string()}, INSTALL_HELPER};

  ASSERT_EQ(install_as_nobody(fixture_, package_of(new_files()), granted), UserSide::installed);

  EXPECT_EQ(fixture_.snapshot(), expected_snapshot(new_files()));
  EXPECT_EQ(fixture_.run_bundle(), "0.3.0\n");
  EXPECT_THAT(fixture_.others_in_folder(), IsEmpty());
  struct stat st {};
  ASSERT_EQ(::stat((fixture_.bundle() / "VERSION").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(ElevatedInstall, TheHelperKeepsTheRules) {
  const Elevation granted{{granting_command().string()}, INSTALL_HELPER};
  TarBuilder tar;
  add_bundle(tar, new_files());
  tar.file("Vorn.app/root-shell", "x", 04755);

  EXPECT_EQ(install_as_nobody(fixture_, tar.finish(), granted), UserSide::failed);
  EXPECT_EQ(fixture_.snapshot(), expected_snapshot(old_files()));
  EXPECT_THAT(fixture_.others_in_folder(), IsEmpty());
}

TEST_F(ElevatedInstall, TheHelperTakesOnlyAPlainBundlePathAndAFileName) {
  const std::string package = package_of(new_files());
  const Elevation direct{{"/usr/bin/env"}, INSTALL_HELPER};
  fs::create_directory_symlink(fixture_.bundle(), fixture_.folder() / "Link.app");
  const BundleTarget targets[] = {
      {fixture_.folder() / "Link.app", kExecutable},
      {fixture_.folder() / "sub" / ".." / "Vorn.app", kExecutable},
      {fixture_.bundle(), "../Vorn.app/vorn-desktop"},
      {fixture_.bundle(), "missing"},
  };
  for (const auto& target : targets) {
    EXPECT_FALSE(install_bundle_elevated(target, chunked(package), direct).ok())
        << target.bundle << " " << target.executable;
  }
  EXPECT_EQ(fixture_.snapshot(), expected_snapshot(old_files()));
}

}  // namespace
}  // namespace shell::updater::testing
