// The installation beside the bundle: a fresh directory next to it on the same file system, the
// package unpacked and checked there, then one renameat2(RENAME_EXCHANGE) that puts the new tree
// at the bundle's path and the old one at the fresh name, and finally the old tree's removal.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater/install_bundle.h"
#include "updater/install_files.h"
#include "updater/install_unpack.h"

namespace shell::updater {
namespace {

// Fresh directories beside the bundle are ".<bundle name>.update-" and eight letters or digits.
std::string staging_prefix(const std::string& bundle_name) {
  return "." + bundle_name + ".update-";
}

bool is_staging_name(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0)
    return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
      return false;
  }
  return true;
}

// What an interrupted installation left: a tree being unpacked, or an old tree being removed.
Result<void> remove_leftovers(int parent_fd, const std::string& bundle_name) {
  const std::string prefix = staging_prefix(bundle_name);
  UniqueFd listing(::openat(parent_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing)
    return fail_errno("open the bundle's folder");
  DIR* dir = ::fdopendir(listing.get());
  if (!dir)
    return fail_errno("list the bundle's folder");
  listing.release();
  std::vector<std::string> leftovers;
  while (dirent* entry = ::readdir(dir)) {
    if (is_staging_name(entry->d_name, prefix))
      leftovers.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const auto& name : leftovers) {
    if (auto removed = remove_tree(parent_fd, name); !removed)
      return removed;
  }
  return {};
}

Result<std::string> make_staging_directory(int parent_fd, const std::string& bundle_name) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = staging_prefix(bundle_name) + random_suffix();
    if (::mkdirat(parent_fd, name.c_str(), 0700) == 0)
      return name;
    if (errno != EEXIST)
      return fail_errno("create a directory beside the bundle");
  }
  return fail("no free name beside the bundle");
}

}  // namespace

bool can_write_bundle_folder(const BundleTarget& target) {
  const auto parent = target.bundle.parent_path();
  return ::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

Result<void> install_bundle(const BundleTarget& target, std::span<const std::string_view> package,
                            const UnpackLimits& limits, const StepHook& step) {
  const std::string name = target.bundle.filename();
  const auto parent = target.bundle.parent_path();
  if (!target.bundle.is_absolute() || name.size() <= 4 || !name.ends_with(".app"))
    return fail("not a bundle: " + target.bundle.string());

  UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd)
    return fail_errno("open " + parent.string());
  // One installation per folder at a time: the lock also makes the leftovers below safe to
  // remove. It goes with the descriptor, also when the process is killed.
  if (::flock(parent_fd.get(), LOCK_EX | LOCK_NB) != 0)
    return fail_errno("lock " + parent.string());
  struct stat bundle_stat {};
  if (::fstatat(parent_fd.get(), name.c_str(), &bundle_stat, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(bundle_stat.st_mode))
    return fail("not a bundle: " + target.bundle.string());
  if (auto cleaned = remove_leftovers(parent_fd.get(), name); !cleaned)
    return cleaned;

  // Everything the rules can tell from the archive alone is checked before anything is written.
  if (auto checked = check_package(package, limits); !checked)
    return checked;

  auto staging = make_staging_directory(parent_fd.get(), name);
  if (!staging)
    return fail_with(staging.error());
  if (step)
    step("staging");
  auto discard = [&](Result<void> failure) {
    (void)remove_tree(parent_fd.get(), *staging);
    return failure;
  };
  UniqueFd staging_fd(
      ::openat(parent_fd.get(), staging->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!staging_fd)
    return discard(fail_errno("open " + *staging));
  if (auto unpacked = unpack_package(package, staging_fd.get(), target.executable, limits, step);
      !unpacked)
    return discard(unpacked);
  if (::fchmod(staging_fd.get(), 0755) != 0)
    return discard(fail_errno("chmod " + *staging));
  // On disk before it takes the bundle's place, so that a power failure after the exchange
  // cannot leave a new tree with missing contents.
  if (auto synced = sync_tree(staging_fd.get()); !synced)
    return discard(synced);
  if (step)
    step("synced");

  if (::renameat2(parent_fd.get(), staging->c_str(), parent_fd.get(), name.c_str(),
                  RENAME_EXCHANGE) != 0)
    return discard(fail_errno("exchange the bundles"));
  if (step)
    step("exchanged");
  ::fsync(parent_fd.get());

  // The old tree now has the fresh name. Should its removal fail, the next installation removes
  // it; the new bundle is in place either way.
  (void)remove_tree(parent_fd.get(), *staging, step);
  return {};
}

}  // namespace shell::updater
