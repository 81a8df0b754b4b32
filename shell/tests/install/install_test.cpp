// The bundle installer against hostile packages, a good one, and a kill at every step.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bundle_fixture.h"
#include "tar_builder.h"
#include "updater/install_bundle.h"

namespace shell::updater::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const BundleFiles& old_files() {
  static const BundleFiles files = bundle_files("0.2.7");
  return files;
}
const BundleFiles& new_files() {
  // Eight data files against the old bundle's four: a tree mixing the two versions has files whose
  // contents name the wrong version, or lacks ones FILES lists, and the executable refuses it.
  static const BundleFiles files = bundle_files("0.3.0", 8);
  return files;
}

Result<void> install(const BundleFixture& fixture, const std::string& package,
                     const UnpackLimits& limits = {}) {
  // Installs with default limits unless a test passes its own.
  return install_bundle(fixture.target(), chunked(package), limits);
}

// --- packages that must install nothing ---

// Where a package's absolute path points, outside any bundle: in a folder of this run's own, so
// that neither a run beside this one nor a leftover of an earlier one is taken for what this
// run's installer wrote. The folder goes when the run ends.
const fs::path& outside_the_bundle() {
  // A static local, so the folder is made on first call and removed when the process exits.
  struct Folder {
    fs::path path;
    Folder() {
      char pattern[] = "/tmp/installer-outside-XXXXXX";
      if (!::mkdtemp(pattern))
        throw std::runtime_error("mkdtemp");
      path = pattern;
    }
    ~Folder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  // Never made by the fixture: each hostile test checks that this path still does not exist.
  static const fs::path file = folder.path / "installer-evil";
  return file;
}

struct HostileCase {
  const char* name;
  // A function rather than a string, so each package is built only when its own test runs, not
  // while the static table is set up.
  std::function<std::string()> package;
};

std::string good_bundle_plus(const std::function<void(TarBuilder&)>& extra) {
  TarBuilder tar;
  add_bundle(tar, new_files());
  // The extra entries follow a whole valid bundle, so each case differs from an installable
  // package only by what extra adds.
  extra(tar);
  return tar.finish();
}

const HostileCase kHostile[] = {
    {"AbsolutePathOutside",
     [] {
       return good_bundle_plus([](TarBuilder& t) { t.file(outside_the_bundle().string(), "x"); });
     }},
    {"AbsolutePathOfTheBundle",
     [] {
       TarBuilder tar;
       // The bundle's own entries, named from the root of the file system.
       add_bundle(tar, new_files(), "/Vorn.app");
       return tar.finish();
     }},
    {"DotDotLeavingTheBundle",
     [] { return good_bundle_plus([](TarBuilder& t) { t.file("Vorn.app/../evil", "x"); }); }},
    {"DotDotStayingInside",
     [] { return good_bundle_plus([](TarBuilder& t) { t.file("Vorn.app/data/../evil", "x"); }); }},
    {"SymlinkAbsolute",
     [] {
       return good_bundle_plus([](TarBuilder& t) { t.symlink("Vorn.app/l", "/etc/passwd"); });
     }},
    {"SymlinkClimbingOut",
     [] {
       return good_bundle_plus([](TarBuilder& t) { t.symlink("Vorn.app/data/l", "../../x"); });
     }},
    {"SymlinkOutThroughTheBundleName",
     [] {
       return good_bundle_plus([](TarBuilder& t) { t.symlink("Vorn.app/l", "../Vorn.app/x"); });
     }},
    // Inside as text, outside once the kernel follows "up" before the "..".
    {"SymlinkOutThroughAnotherLink",
     [] {
       return good_bundle_plus([](TarBuilder& t) {
         // As text "x/y/up/../escape" reduces to "x/y/escape", inside. The kernel resolves "up"
         // first: "../.." from Vorn.app/x/y is Vorn.app, its ".." is the apps folder, so the link
         // leads to apps/escape.
         t.dir("Vorn.app/x").dir("Vorn.app/x/y").symlink("Vorn.app/x/y/up", "../..");
         t.symlink("Vorn.app/e", "x/y/up/../escape");
       });
     }},
    {"SymlinkLoop",
     [] {
       return good_bundle_plus(
           [](TarBuilder& t) { t.symlink("Vorn.app/a", "b").symlink("Vorn.app/b", "a"); });
     }},
    {"WriteThroughSymlink",
     [] {
       // "d" points at the bundle's share folder, so "d/planted" would land in share through the
       // link.
       return good_bundle_plus(
           [](TarBuilder& t) { t.symlink("Vorn.app/d", "share").file("Vorn.app/d/planted", "x"); });
     }},
    {"HardLinkInside",
     [] {
       return good_bundle_plus(
           [](TarBuilder& t) { t.hardlink("Vorn.app/h", "Vorn.app/vorn-desktop"); });
     }},
    {"HardLinkOutside",
     [] {
       return good_bundle_plus([](TarBuilder& t) { t.hardlink("Vorn.app/h", "/etc/passwd"); });
     }},
    {"CharacterDevice",
     [] { return good_bundle_plus([](TarBuilder& t) { t.special("Vorn.app/null", AE_IFCHR); }); }},
    {"BlockDevice",
     [] { return good_bundle_plus([](TarBuilder& t) { t.special("Vorn.app/disk", AE_IFBLK); }); }},
    {"Fifo",
     [] { return good_bundle_plus([](TarBuilder& t) { t.special("Vorn.app/pipe", AE_IFIFO); }); }},
    {"SetUidFile",
     [] { return good_bundle_plus([](TarBuilder& t) { t.file("Vorn.app/su", "x", 04755); }); }},
    {"SetGidFile",
     [] { return good_bundle_plus([](TarBuilder& t) { t.file("Vorn.app/sg", "x", 02755); }); }},
    {"SetGidDirectory",
     [] { return good_bundle_plus([](TarBuilder& t) { t.dir("Vorn.app/sgd", 02755); }); }},
    {"SecondAppDirectory",
     [] {
       // A second top-level folder beside Vorn.app.
       return good_bundle_plus([](TarBuilder& t) { add_bundle(t, new_files(), "Other.app"); });
     }},
    {"FileBesideTheApp",
     [] { return good_bundle_plus([](TarBuilder& t) { t.file("README", "x"); }); }},
    {"TopDirectoryWithoutAppSuffix",
     [] {
       TarBuilder tar;
       add_bundle(tar, new_files(), "Vorn");
       return tar.finish();
     }},
    {"AppIsAFile",
     [] {
       TarBuilder tar;
       // "Vorn.app" as a file with no tree below it.
       tar.file("Vorn.app", "x", 0755);
       return tar.finish();
     }},
    {"NoExecutable",
     [] {
       TarBuilder tar;
       tar.dir("Vorn.app").file("Vorn.app/VERSION", "0.3.0");
       return tar.finish();
     }},
    {"ExecutableIsADirectory",
     [] {
       TarBuilder tar;
       tar.dir("Vorn.app").dir("Vorn.app/vorn-desktop");
       return tar.finish();
     }},
    {"ExecutableNotExecutable",
     [] {
       TarBuilder tar;
       tar.dir("Vorn.app").file("Vorn.app/vorn-desktop", "#!/bin/sh\n", 0644);
       return tar.finish();
     }},
    {"ExecutableLinkLeavingTheBundle",
     [] {
       TarBuilder tar;
       tar.dir("Vorn.app").symlink("Vorn.app/vorn-desktop", "/bin/sh");
       return tar.finish();
     }},
    {"EmptyArchive", [] { return TarBuilder().finish(); }},
    {"NotCompressed",
     [] {
       TarBuilder tar(false);
       add_bundle(tar, new_files());
       return tar.finish();
     }},
    {"NotAnArchive", [] { return std::string(4096, 'z'); }},
    {"Truncated",
     [] {
       std::string whole = package_of(new_files());
       // Half the bytes, cut inside the archive.
       return whole.substr(0, whole.size() / 2);
     }},
    {"DuplicateEntry",
     [] { return good_bundle_plus([](TarBuilder& t) { t.file("Vorn.app/VERSION", "9.9.9\n"); }); }},
    // Many small files: refused at the entry limit, before anything is written.
    {"TarBombOfSmallFiles",
     [] {
       return good_bundle_plus([](TarBuilder& t) {
         // i runs from 0 through 20,000, so 20,001 empty files on top of the good bundle's
         // entries.
         for (int i = 0; i <= 20'000; ++i)
           t.file("Vorn.app/bomb/" + std::to_string(i), "");
       });
     }},
    // 100 GiB announced, 4 KiB stored.
    {"HugeSparseFile",
     [] {
       // 100 << 30 is 107,374,182,400 bytes, 100 GiB.
       return good_bundle_plus(
           [](TarBuilder& t) { t.sparse("Vorn.app/huge", std::int64_t{100} << 30); });
     }},
};

class HostilePackage : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostilePackage, InstallsNothingAndLeavesTheBundleAlone) {
  BundleFixture fixture(old_files());
  const TreeSnapshot before = fixture.snapshot();
  const std::string package = GetParam().package();

  auto result = install(fixture, package);

  EXPECT_FALSE(result.ok());
  // The tree must match byte for byte, and the old executable must still start and print its
  // version.
  EXPECT_EQ(fixture.snapshot(), before);
  EXPECT_THAT(fixture.others_in_folder(), IsEmpty());
  EXPECT_FALSE(fs::exists(outside_the_bundle()));
  EXPECT_EQ(fixture.run_bundle(), "0.2.7\n");
}

// The case name becomes the test's name, so every name in kHostile must be one gtest accepts:
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Installer, HostilePackage, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Installer, FilesLargerThanTheLimitInstallNothing) {
  BundleFixture fixture(old_files());
  const TreeSnapshot before = fixture.snapshot();
  UnpackLimits limits;
  // 1 << 20 is 1,048,576 bytes; the file below is one byte over at 1,048,577.
  limits.max_file_bytes = 1 << 20;
  const std::string package = good_bundle_plus(
      [](TarBuilder& t) { t.file("Vorn.app/big", std::string((1 << 20) + 1, 'b')); });

  EXPECT_FALSE(install(fixture, package, limits).ok());
  EXPECT_EQ(fixture.snapshot(), before);
  EXPECT_THAT(fixture.others_in_folder(), IsEmpty());
}

// The package's own size is bounded too: bytes after the archive's end are never unpacked, so
// no other limit would stop a package padded with them.
TEST(Installer, PackagesLargerThanTheLimitInstallNothing) {
  const std::string good = package_of(new_files());
  UnpackLimits limits;
  // The limit is the good package plus exactly 1 MiB of padding.
  limits.max_package_bytes = good.size() + (1 << 20);
  {
    BundleFixture fixture(old_files());
    const TreeSnapshot before = fixture.snapshot();
    // Padded with 1 MiB + 1 zero bytes, the package is one byte over the limit.
    EXPECT_FALSE(install(fixture, good + std::string((1 << 20) + 1, '\0'), limits).ok());
    EXPECT_EQ(fixture.snapshot(), before);
    EXPECT_THAT(fixture.others_in_folder(), IsEmpty());
  }
  BundleFixture fixture(old_files());
  // Padded with exactly 1 MiB, it equals the limit and installs, so a package of the limit's size
  // is accepted.
  auto result = install(fixture, good + std::string(1 << 20, '\0'), limits);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(fixture.run_bundle(), "0.3.0\n");
}

// --- good packages ---

TEST(Installer, GoodPackageReplacesTheWholeBundle) {
  BundleFixture fixture(old_files());
  auto result = install(fixture, package_of(new_files()));

  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(fixture.snapshot(), expected_snapshot(new_files()));
  EXPECT_THAT(fixture.others_in_folder(), IsEmpty());
  EXPECT_EQ(fixture.run_bundle(), "0.3.0\n");
}

TEST(Installer, AcceptsDotSlashNamesImplicitDirectoriesAndLinksInside) {
  BundleFixture fixture(old_files());
  TarBuilder tar;
  // As `tar -C dir .` writes it: "./" first, names under "./", no entry for "lib".
  tar.dir("./").dir("./Vorn.app");
  // No entry for "lib": the installer must make the folder itself, which the snapshot below
  // records as "d".
  tar.file("./Vorn.app/lib/real-program", new_files().executable_script, 0755);
  tar.symlink("./Vorn.app/vorn-desktop", "lib/real-program");
  tar.symlink("./Vorn.app/lib/up", "../VERSION");
  tar.file("./Vorn.app/VERSION", "0.3.0\n");
  // An empty FILES list, so the script checks no data files and just prints the version.
  tar.file("./Vorn.app/FILES", "");

  auto result = install(fixture, tar.finish());

  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(fixture.snapshot(),
            (TreeSnapshot{{"lib", "d"},
                          {"lib/real-program", "f 755 " + new_files().executable_script},
                          {"lib/up", "l ../VERSION"},
                          {"vorn-desktop", "l lib/real-program"},
                          {"VERSION", "f 644 0.3.0\n"},
                          {"FILES", "f 644 "}}));
  EXPECT_EQ(fixture.run_bundle(), "0.3.0\n");
}

TEST(Installer, RemovesWhatAnInterruptedInstallationLeft) {
  BundleFixture fixture(old_files());
  // A half-unpacked tree, and one with directories closed to their owner.
  write_bundle(fixture.folder() / ".Vorn.app.update-Ab3dEf9h", new_files());
  // A folder whose "x" is then closed even to its owner, so clearing it needs its permissions
  // changed first.
  fs::create_directories(fixture.folder() / ".Vorn.app.update-ZZZZ0000/x/y");
  fs::permissions(fixture.folder() / ".Vorn.app.update-ZZZZ0000/x", fs::perms::none);
  // Names that only look alike stay.
  fs::create_directory(fixture.folder() / ".Vorn.app.update-short");
  fs::create_directory(fixture.folder() / "Vorn.app.update-Ab3dEf9h");

  ASSERT_TRUE(install(fixture, package_of(new_files())).ok());

  auto others = fixture.others_in_folder();
  std::sort(others.begin(), others.end());
  EXPECT_THAT(others, ElementsAre(".Vorn.app.update-short", "Vorn.app.update-Ab3dEf9h"));
}

TEST(Installer, RefusesATargetThatIsNoBundleDirectory) {
  BundleFixture fixture(old_files());
  const std::string package = package_of(new_files());
  fs::create_directory_symlink(fixture.bundle(), fixture.folder() / "Link.app");
  // A missing path, a link to the real bundle, a relative path and a folder without the ".app"
  // suffix.
  for (const fs::path& bundle : {fixture.folder() / "Missing.app", fixture.folder() / "Link.app",
                                 fs::path("relative/Vorn.app"), fixture.folder() / "Vorn"}) {
    EXPECT_FALSE(install_bundle({bundle, kExecutable}, chunked(package)).ok()) << bundle;
  }
  EXPECT_EQ(fixture.snapshot(), expected_snapshot(old_files()));
}

// While installations run back and forth, the bundle's path always leads to a whole tree.
TEST(Installer, TheBundlePathNeverLacksATree) {
  BundleFixture fixture(old_files());
  const std::string packages[] = {package_of(new_files()), package_of(old_files())};
  const pid_t observer = ::fork();
  ASSERT_GE(observer, 0);
  if (observer == 0) {
    const std::string version_file = (fixture.bundle() / "VERSION").string();
    const std::string executable = (fixture.bundle() / kExecutable).string();
    // Looks until the test ends it; a bad look ends it at once with status 1.
    while (::getppid() != 1) {
      FILE* f = std::fopen(version_file.c_str(), "r");
      char text[16] = {};
      const bool read = f && std::fgets(text, sizeof text, f);
      if (f)
        std::fclose(f);
      // Every look must read one whole version and find the executable runnable: a moment without
      // a tree, or with the VERSION file missing, ends the observer with 1.
      if (!read || (std::string(text) != "0.2.7\n" && std::string(text) != "0.3.0\n") ||
          ::access(executable.c_str(), X_OK) != 0)
        ::_exit(1);
    }
    ::_exit(0);
  }
  for (int round = 0; round < 20; ++round) {
    // Twenty rounds alternate new and old; round 19 installs the old package, so the tree ends as
    // 0.2.7.
    ASSERT_TRUE(install(fixture, packages[round % 2]).ok());
  }
  ::kill(observer, SIGTERM);
  int status = 0;
  ::waitpid(observer, &status, 0);
  // Ended by the signal, never by finding a bad tree.
  EXPECT_TRUE(WIFSIGNALED(status)) << "the observer saw a missing or mixed bundle";
  EXPECT_EQ(fixture.snapshot(), expected_snapshot(old_files()));
}

// --- killed at any moment ---

// Runs the installation in a child process that kills itself after `kill_after` steps; true
// when it was killed.
bool install_killed_after(const BundleFixture& fixture, const std::string& package,
                          std::size_t kill_after) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::size_t steps = 0;
    // The callback gets each step's name. On the kill_after-th call the child kills itself with
    // SIGKILL, so no cleanup of its own runs.
    auto result = install_bundle(fixture.target(), chunked(package), {}, [&](std::string_view) {
      if (++steps == kill_after)
        ::kill(::getpid(), SIGKILL);
    });
    ::_exit(result.ok() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    ADD_FAILURE() << "the installation failed on its own";
  // With kill_after larger than the number of steps the child is never killed, and this returns
  // false.
  return WIFSIGNALED(status);
}

void expect_a_whole_bundle(const BundleFixture& fixture, const std::string& when) {
  const std::string started = fixture.run_bundle();
  EXPECT_TRUE(started == "0.2.7\n" || started == "0.3.0\n") << when << ": " << started;
  const TreeSnapshot tree = fixture.snapshot();
  // The tree must equal one of the two exact trees, not merely one that starts.
  EXPECT_TRUE(tree == expected_snapshot(old_files()) || tree == expected_snapshot(new_files()))
      << when;
}

TEST(Installer, KilledAfterAnyStepLeavesABundleThatStarts) {
  const std::string package = package_of(new_files());
  std::vector<std::string> steps;
  {
    BundleFixture fixture(old_files());
    // A full run first, to learn how many steps there are and what each is called.
    ASSERT_TRUE(install_bundle(fixture.target(), chunked(package), {}, [&](std::string_view step) {
                  steps.emplace_back(step);
                }).ok());
  }
  // Every kind of step is a kill point: unpacking, the sync, the exchange, the old tree's
  // removal.
  for (const char* kind : {"staging", "entry", "synced", "exchanged", "remove"})
    ASSERT_THAT(steps, ::testing::Contains(kind));

  for (std::size_t kill_after = 1; kill_after <= steps.size(); ++kill_after) {
    BundleFixture fixture(old_files());
    const std::string when =
        "killed after step " + std::to_string(kill_after) + " (" + steps[kill_after - 1] + ")";
    EXPECT_TRUE(install_killed_after(fixture, package, kill_after)) << when;
    expect_a_whole_bundle(fixture, when);
    // The 1-based number of the "exchanged" step. If it is, say, 30, a kill after step 29 leaves
    // 0.2.7 and a kill after step 30 leaves 0.3.0.
    const bool exchanged =
        kill_after >= static_cast<std::size_t>(std::find(steps.begin(), steps.end(), "exchanged") -
                                               steps.begin() + 1);
    EXPECT_EQ(fixture.run_bundle(), exchanged ? "0.3.0\n" : "0.2.7\n") << when;
    // The next installation clears what this one left and succeeds.
    ASSERT_TRUE(install(fixture, package).ok()) << when;
    EXPECT_THAT(fixture.others_in_folder(), IsEmpty()) << when;
    EXPECT_EQ(fixture.snapshot(), expected_snapshot(new_files())) << when;
  }
}

TEST(Installer, KilledFromOutsideAtAnyMomentLeavesABundleThatStarts) {
  const std::string package = package_of(new_files());
  // Twenty-one runs, killed from 0 to 20 ms after the fork in 1 ms steps. A child that has already
  // finished leaves the new bundle, which still passes.
  for (int delay_us = 0; delay_us <= 20'000; delay_us += 1'000) {
    BundleFixture fixture(old_files());
    const pid_t child = ::fork();
    if (child == 0)
      ::_exit(install(fixture, package).ok() ? 0 : 1);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Only a whole bundle of either version is checked, since which step the kill hit is not
    // known.
    expect_a_whole_bundle(fixture, "killed after " + std::to_string(delay_us) + " us");
  }
}

}  // namespace
}  // namespace shell::updater::testing
