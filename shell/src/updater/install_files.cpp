/*
 * Owns descriptors through UniqueFd, which closes its descriptor when destroyed or replaced, and
 * works on trees through descriptors rather than paths. for_each_child lists a directory and
 * serves both remove_tree, which removes children before their directory, and sync_tree, which
 * flushes children before their directory. resolve_beneath lets the kernel resolve a path inside a
 * directory, and random_suffix makes names for fresh entries.
 */
#include "updater/install_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace shell::updater {

// The descriptor held so far is closed before the other's is taken; assigning an object to itself
// changes nothing.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0)
    ::close(fd_);
}

// Reads errno at the time of the call, so it must come right after the failing call, before
// anything else can change errno.
Unexpected<Error> fail_errno(const std::string& what) {
  return fail(what + ": " + std::strerror(errno));
}

namespace {

// O_NOFOLLOW makes a link in the directory's place fail to open instead of being followed. The
// result of fchmodat is not checked; the second openat reports what still fails.
UniqueFd open_directory_for_removal(int dir_fd, const char* name) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir_fd, name, flags);
  if (fd < 0 && errno == EACCES) {
    // A directory of the tree without read or search permission for its owner.
    ::fchmodat(dir_fd, name, S_IRWXU, 0);
    fd = ::openat(dir_fd, name, flags);
  }
  return UniqueFd(fd);
}

// Calls `visit` with the name of each entry of the directory open as `dir_fd` ("." and ".."
// left out), until one fails. The descriptor stays the caller's.
template <class Visit>
Result<void> for_each_child(int dir_fd, Visit visit) {
  // fdopendir takes the descriptor it is given: it gets a duplicate.
  UniqueFd listing(::dup(dir_fd));
  if (!listing)
    return fail_errno("dup");
  DIR* dir = ::fdopendir(listing.get());
  if (!dir)
    return fail_errno("fdopendir");
  // Once fdopendir succeeds, the DIR owns the duplicate and closedir closes it; before that, the
  // UniqueFd still closes it on failure.
  listing.release();
  Result<void> result;
  while (true) {
    // readdir returns null both at the end and on error, and only a changed errno tells them
    // apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0)
        result = fail_errno("readdir");
      break;
    }
    if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, ".."))
      continue;
    if (auto visited = visit(entry->d_name); !visited) {
      result = visited;
      break;
    }
  }
  ::closedir(dir);
  return result;
}

Result<void> remove_children(int fd, const StepHook& step) {
  // Writable for the unlinks, whatever the tree's own mode says.
  ::fchmod(fd, S_IRWXU);
  return for_each_child(fd, [&](const char* name) { return remove_tree(fd, name, step); });
}

}  // namespace

Result<void> remove_tree(int dir_fd, const std::string& name, const StepHook& step) {
  struct stat st {};
  // An entry that is already gone counts as removed, so removing a half-removed tree again
  // succeeds.
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT)
      return {};
    return fail_errno("stat " + name);
  }
  if (S_ISDIR(st.st_mode)) {
    UniqueFd child = open_directory_for_removal(dir_fd, name.c_str());
    if (!child)
      return fail_errno("open " + name);
    // The children go first, since rmdir needs an empty directory. The hook is therefore called
    // for the deepest entries first and for `name` last.
    if (auto emptied = remove_children(child.get(), step); !emptied)
      return emptied;
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0)
      return fail_errno("rmdir " + name);
  } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0) {
    return fail_errno("unlink " + name);
  }
  if (step)
    step("remove");
  return {};
}

Result<void> sync_tree(int dir_fd) {
  auto synced = for_each_child(dir_fd, [dir_fd](const char* name) -> Result<void> {
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return fail_errno(std::string("stat ") + name);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
      return {};
    UniqueFd child(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!child)
      return fail_errno(std::string("open ") + name);
    if (S_ISDIR(st.st_mode))
      return sync_tree(child.get());
    if (::fsync(child.get()) != 0)
      return fail_errno(std::string("fsync ") + name);
    return {};
  });
  // The directory is flushed only after every child has been, so its entries reach the disk after
  // the files they name.
  if (synced && ::fsync(dir_fd) != 0)
    return fail_errno("fsync a directory");
  return synced;
}

BeneathResult resolve_beneath(int root_fd, const std::string& path, int* opened_fd) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // Up to 16 tries while the kernel answers EAGAIN; if every try does, the path is treated as
  // escaping.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const long fd = ::syscall(SYS_openat2, root_fd, path.c_str(), &how, sizeof how);
    if (fd >= 0) {
      if (opened_fd)
        *opened_fd = static_cast<int>(fd);
      else
        ::close(static_cast<int>(fd));
      return BeneathResult::resolves;
    }
    // The kernel could not rule out an escape because something was renamed meanwhile.
    if (errno == EAGAIN)
      continue;
    if (errno == ENOENT || errno == ENOTDIR)
      return BeneathResult::missing;
    // Every other error counts as an escape, ELOOP from a loop of links and EXDEV from leaving the
    // root among them.
    return BeneathResult::escapes;
  }
  return BeneathResult::escapes;
}

std::string random_suffix() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[8] = {};
  std::size_t got = 0;
  // Loops until all 8 bytes have come; a call that returns an error is simply made again.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0)
      got += static_cast<std::size_t>(n);
  }
  std::string suffix;
  // Each byte picks one of the 62 characters by its remainder: byte 200 gives 200 % 62 = 14, which
  // is 'O'.
  for (unsigned char b : bytes)
    suffix += kAlphabet[b % (sizeof kAlphabet - 1)];
  return suffix;
}

}  // namespace shell::updater
