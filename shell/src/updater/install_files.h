// File-system pieces of the bundle installer: an owned descriptor, removal of a tree that does
// not follow links, and path resolution that cannot leave a directory.
#pragma once

#include <string>

#include "shell/result.h"
#include "updater/install_bundle.h"

namespace shell::updater {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// A failure with the system's text for `errno` after `what`.
Unexpected<Error> fail_errno(const std::string& what);

// Removes `name` in the directory `dir_fd` and everything below it, never following a link.
// Directories that the tree's own modes keep closed are opened for the removal. The hook is
// called after each removed entry.
Result<void> remove_tree(int dir_fd, const std::string& name, const StepHook& step = {});

// Writes every file and directory of the tree below `dir_fd` to disk (fsync), links aside.
Result<void> sync_tree(int dir_fd);

enum class BeneathResult { resolves, missing, escapes };
// Resolves `path` (relative) from `root_fd`, following links, without ever leaving the
// directory: a link that is absolute or climbs above it escapes, and so does a loop of links.
BeneathResult resolve_beneath(int root_fd, const std::string& path, int* opened_fd = nullptr);

// Eight random letters and digits, for a fresh name.
std::string random_suffix();

}  // namespace shell::updater
