/*
 * Builds, writes and inspects the bundles the installer's tests compare. bundle_files makes a
 * version's file contents and a shell executable that checks them. add_bundle and package_of put
 * those files into an archive, and write_bundle puts them straight on disk. snapshot_of and
 * expected_snapshot turn a real tree and a file set into the same map form, so the two can be
 * compared with ==. BundleFixture owns a temporary root holding "apps/Vorn.app" and removes it at
 * the end.
 */
#include "bundle_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace shell::updater::testing {
namespace fs = std::filesystem;

BundleFiles bundle_files(const std::string& version, int extra_files) {
  BundleFiles files;
  files.version = version;
  files.files["VERSION"] = version + "\n";
  std::string list;
  for (int i = 0; i < extra_files; ++i) {
    // i % 2 alternates the folder: with 4 extra files, file0 and file2 go under share/ and file1
    // and file3 under data/. Each file holds "<path> <version>", e.g. "share/file0 0.2.7", which
    // the executable compares line by line.
    const std::string path = (i % 2 ? "data/" : "share/") + std::string("file") + std::to_string(i);
    files.files[path] = path + " " + version;
    list += path + "\n";
  }
  // One path per line. VERSION and FILES themselves are not listed, so the script checks only the
  // data files.
  files.files["FILES"] = list;
  // Starts only when every listed file holds its name and this version: a tree mixed from two
  // versions, or missing a file, does not start.
  files.executable_script =
      "#!/bin/sh\n"
      "cd \"${0%/*}\" || exit 1\n"
      "read -r v < VERSION || exit 1\n"
      "while read -r f; do\n"
      "  c=; read -r c < \"$f\"\n"
      "  [ \"$c\" = \"$f $v\" ] || exit 1\n"
      "done < FILES\n"
      "echo \"$v\"\n";
  return files;
}

void add_bundle(TarBuilder& tar, const BundleFiles& files, const std::string& top) {
  tar.dir(top);
  tar.file(top + "/" + kExecutable, files.executable_script, 0755);
  std::string last_dir;
  // files is a std::map, so paths come sorted and each folder's files are grouped: "FILES",
  // "VERSION", "data/file1", "data/file3", "share/file0", "share/file2". Remembering only the last
  // folder therefore adds each folder entry once, before its files. Only the part before the first
  // slash gets an entry, which covers the one-level paths bundle_files makes.
  for (const auto& [path, content] : files.files) {
    const auto slash = path.find('/');
    if (slash != std::string::npos && path.substr(0, slash) != last_dir) {
      last_dir = path.substr(0, slash);
      tar.dir(top + "/" + last_dir);
    }
    tar.file(top + "/" + path, content);
  }
}

std::string package_of(const BundleFiles& files) {
  TarBuilder tar;
  add_bundle(tar, files);
  return tar.finish();
}

void write_bundle(const fs::path& bundle, const BundleFiles& files) {
  fs::create_directories(bundle);
  for (const auto& [path, content] : files.files) {
    fs::create_directories((bundle / path).parent_path());
    std::ofstream(bundle / path) << content;
  }
  std::ofstream(bundle / kExecutable) << files.executable_script;
  // Written apart from the data files and given 0755, so that popen in run_bundle can start it.
  fs::permissions(bundle / kExecutable, fs::perms(0755));
}

TreeSnapshot snapshot_of(const fs::path& tree) {
  TreeSnapshot snapshot;
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    const std::string path = entry.path().lexically_relative(tree).string();
    // Checked before is_directory, which follows links: a link to a folder would otherwise be
    // recorded as "d". The iterator does not descend into links by default.
    if (entry.is_symlink()) {
      snapshot[path] = "l " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      snapshot[path] = "d";
    } else {
      std::ifstream in(entry.path());
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      struct stat st {};
      ::lstat(entry.path().c_str(), &st);
      char mode[8];
      // lstat's mode masked with 07777 keeps the permission and set-id bits: a plain 0644 file
      // prints "644" and a set-uid 04755 file prints "4755", which fits in mode[8].
      std::snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
      snapshot[path] = std::string("f ") + mode + " " + content;
    }
  }
  return snapshot;
}

TreeSnapshot expected_snapshot(const BundleFiles& files) {
  TreeSnapshot snapshot;
  for (const auto& [path, content] : files.files) {
    if (auto slash = path.find('/'); slash != std::string::npos)
      snapshot[path.substr(0, slash)] = "d";
    // Expects data files at mode 644 and the executable at 755. The bundle root itself has no
    // entry, since snapshot_of names only paths below it.
    snapshot[path] = "f 644 " + content;
  }
  snapshot[kExecutable] = "f 755 " + files.executable_script;
  return snapshot;
}

BundleFixture::BundleFixture(const BundleFiles& installed) {
  char pattern[] = "/tmp/bundle-test-XXXXXX";
  if (!::mkdtemp(pattern))
    throw std::runtime_error("mkdtemp");
  // mkdtemp has replaced the XXXXXX in place, so pattern now names the folder it made.
  root_ = pattern;
  // Reachable by an unprivileged user, for the tests that drop root.
  fs::permissions(root_, fs::perms(0755));
  folder_ = root_ / "apps";
  fs::create_directory(folder_);
  write_bundle(bundle(), installed);
}

BundleFixture::~BundleFixture() {
  // The error_code overload, so a failed removal does not throw from the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

TreeSnapshot BundleFixture::snapshot() const {
  return snapshot_of(bundle());
}

std::vector<std::string> BundleFixture::others_in_folder() const {
  std::vector<std::string> names;
  // Entries of root_ other than apps are listed by full path, and those of apps other than
  // Vorn.app by name. Anything an installation leaves beside the bundle, such as a
  // ".Vorn.app.update-..." folder, shows up.
  for (const auto& entry : fs::directory_iterator(root_)) {
    if (entry.path() != folder_)
      names.push_back(entry.path().string());
  }
  for (const auto& entry : fs::directory_iterator(folder_)) {
    if (entry.path().filename() != "Vorn.app")
      names.push_back(entry.path().filename().string());
  }
  return names;
}

std::string BundleFixture::run_bundle() const {
  const std::string command = (bundle() / kExecutable).string() + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    return "failed";
  std::string output;
  std::array<char, 256> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    output.append(buffer.data(), n);
  // A nonzero exit gives "failed" even after some output, so a script that printed and then exited
  // 1 never passes for a version.
  return ::pclose(pipe) == 0 ? output : "failed";
}

}  // namespace shell::updater::testing
