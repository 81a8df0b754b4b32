// The installation for a bundle whose folder the user cannot write: the installer runs the helper
// through the elevation command (pkexec). The test runs as root and drops to "nobody" in a child
// for the user's side. What cannot be exercised here: a real polkit agent that asks an
// administrator and grants; a set-uid stand-in plays the granted prompt. The helper under test is
// built with a key made for the tests, as the bundle of version 0.2.7; packages are signed with
// that key by the real minisign.
#include <fcntl.h>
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
#include "updater/minisign_signer.h"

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

// Base64 of minisign's signature of the package by the key the helper under test trusts.
std::string sign_with_helper_key(const std::string& package, const std::string& trusted_comment) {
  char pattern[] = "/tmp/signing-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  write_file(dir / "package", package);
  const std::string signature = minisign_sign(HELPER_SECRET_KEY, dir / "package", trusted_comment);
  fs::remove_all(dir);
  return signature;
}

// The package signed as a release of the version is.
PackageSignature signed_for(const std::string& version, const std::string& package) {
  return {version, sign_with_helper_key(package, "timestamp:1\tversion:" + version)};
}

enum class UserSide { installed, failed, could_write };

// The user's side, as "nobody", in a child process.
UserSide install_as_nobody(const BundleFixture& fixture, const std::string& package,
                           const PackageSignature& signature, const Elevation& elevation) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      ::_exit(3);
    if (can_write_bundle_folder(fixture.target()))
      ::_exit(2);
    auto result = install_bundle_elevated(fixture.target(), signature, chunked(package), elevation);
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

  // Starts the helper as any process of the user can: as "nobody", through the granted
  // elevation, with arguments and standard input of its own. Answers the exit status.
  int start_helper_as_nobody(const std::vector<std::string>& args, const std::string& input) {
    if (granted_.empty())
      granted_ = granting_command();
    const fs::path input_file = tools_ / "input";
    write_file(input_file, input);
    std::vector<std::string> command = {granted_.string(), INSTALL_HELPER};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : command)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      const int in = ::open(input_file.c_str(), O_RDONLY);
      if (in < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::setgroups(0, nullptr) != 0 ||
          ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        ::_exit(125);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  fs::path script(const std::string& name, const std::string& body) const {
    const fs::path path = tools_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms(0755));
    return path;
  }

  BundleFixture fixture_{old_files()};
  fs::path tools_;
  fs::path granted_;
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
    EXPECT_EQ(install_as_nobody(fixture_, package, signed_for("0.3.0", package),
                                Elevation{c.command, INSTALL_HELPER}),
              UserSide::failed)
        << c.name;
    EXPECT_EQ(fixture_.snapshot(), expected_snapshot(old_files())) << c.name;
    EXPECT_THAT(fixture_.others_in_folder(), IsEmpty()) << c.name;
  }
}

TEST_F(ElevatedInstall, GrantedRightsInstallThroughTheHelper) {
  const Elevation granted{{granting_command().string()}, INSTALL_HELPER};

  const std::string package = package_of(new_files());
  ASSERT_EQ(install_as_nobody(fixture_, package, signed_for("0.3.0", package), granted),
            UserSide::installed);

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

  const std::string package = tar.finish();
  // Signed as a release would be: the unpacking rules still hold.
  EXPECT_EQ(install_as_nobody(fixture_, package, signed_for("0.3.0", package), granted),
            UserSide::failed);
  EXPECT_EQ(fixture_.snapshot(), expected_snapshot(old_files()));
  EXPECT_THAT(fixture_.others_in_folder(), IsEmpty());
}

TEST_F(ElevatedInstall, TheHelperInstallsOnlyWhatItVerifiesItself) {
  const std::string bundle = fixture_.bundle().string();
  const std::string package = package_of(new_files());
  const std::string signature = signed_for("0.3.0", package).signature;
  std::string changed = package;
  changed[changed.size() / 2] ^= 1;
  MinisignKey other_key;
  // The installed version once more, with other files: a reinstall would show.
  const std::string same = package_of(bundle_files("0.2.7", 2));
  const std::string older = package_of(bundle_files("0.2.6"));
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {"the package alone, with no version", {bundle, kExecutable}, package},
      {"the package alone, with no signature", {bundle, kExecutable, "0.3.0"}, package},
      {"an empty signature", {bundle, kExecutable, "0.3.0"}, "\n" + package},
      {"signed by another key",
       {bundle, kExecutable, "0.3.0"},
       other_key.sign(package, "timestamp:1\tversion:0.3.0") + "\n" + package},
      {"a package changed after signing",
       {bundle, kExecutable, "0.3.0"},
       signature + "\n" + changed},
      {"signed for another version",
       {bundle, kExecutable, "0.3.0"},
       sign_with_helper_key(package, "timestamp:1\tversion:0.3.1") + "\n" + package},
      {"a trusted comment without a version",
       {bundle, kExecutable, "0.3.0"},
       sign_with_helper_key(package, "timestamp:1") + "\n" + package},
      {"the installed version again",
       {bundle, kExecutable, "0.2.7"},
       signed_for("0.2.7", same).signature + "\n" + same},
      {"an older version",
       {bundle, kExecutable, "0.2.6"},
       signed_for("0.2.6", older).signature + "\n" + older},
  };
  for (const auto& c : cases) {
    EXPECT_NE(start_helper_as_nobody(c.args, c.input), 0) << c.name;
    EXPECT_EQ(fixture_.snapshot(), expected_snapshot(old_files())) << c.name;
    EXPECT_THAT(fixture_.others_in_folder(), IsEmpty()) << c.name;
  }

  // Started the same way with the release's own signature, it installs.
  EXPECT_EQ(start_helper_as_nobody({bundle, kExecutable, "0.3.0"}, signature + "\n" + package), 0);
  EXPECT_EQ(fixture_.snapshot(), expected_snapshot(new_files()));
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
  const PackageSignature signature = signed_for("0.3.0", package);
  for (const auto& target : targets) {
    EXPECT_FALSE(install_bundle_elevated(target, signature, chunked(package), direct).ok())
        << target.bundle << " " << target.executable;
  }
  EXPECT_EQ(fixture_.snapshot(), expected_snapshot(old_files()));
}

}  // namespace
}  // namespace shell::updater::testing
