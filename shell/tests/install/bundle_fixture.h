// A bundle on disk for the installer's tests: a temporary folder holding "Vorn.app", whose
// executable checks that every file of its tree belongs to its version and prints the version.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "tar_builder.h"
#include "updater/install_bundle.h"

namespace shell::updater::testing {

inline constexpr const char* kExecutable = "vorn-desktop";

// Path below the bundle -> what is there ("d", "f <mode> <content>", "l <target>").
using TreeSnapshot = std::map<std::string, std::string>;

// The files of a bundle of `version` with `extra_files` data files beside the executable.
struct BundleFiles {
  std::string version;
  std::map<std::string, std::string> files;  // path -> content; the executable apart
  std::string executable_script;
};
BundleFiles bundle_files(const std::string& version, int extra_files = 4);

// The package of those files, as "Vorn.app/...".
std::string package_of(const BundleFiles& files);
// Adds the files under `top` to an archive being built.
void add_bundle(TarBuilder& tar, const BundleFiles& files, const std::string& top = "Vorn.app");

class BundleFixture {
 public:
  explicit BundleFixture(const BundleFiles& installed);
  ~BundleFixture();

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path bundle() const { return folder_ / "Vorn.app"; }
  BundleTarget target() const { return {bundle(), kExecutable}; }

  TreeSnapshot snapshot() const;
  // Everything in the folder besides the bundle.
  std::vector<std::string> others_in_folder() const;
  // Runs the bundle's executable: its output, or "failed".
  std::string run_bundle() const;

 private:
  std::filesystem::path root_;    // removed at the end
  std::filesystem::path folder_;  // root_/apps
};

TreeSnapshot snapshot_of(const std::filesystem::path& tree);
TreeSnapshot expected_snapshot(const BundleFiles& files);
void write_bundle(const std::filesystem::path& bundle, const BundleFiles& files);

}  // namespace shell::updater::testing
