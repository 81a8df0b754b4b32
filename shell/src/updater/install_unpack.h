// Reading a bundle package: the checks on each entry of the archive, and its extraction.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/result.h"
#include "updater/install_bundle.h"

namespace shell::updater {

// Checks the package's size, then reads it whole and checks every entry against the rules,
// writing nothing.
Result<void> check_package(std::span<const std::string_view> package, const UnpackLimits& limits);

// Writes the tree of the package's ".app" directory into the empty directory `root_fd`, with
// each entry checked again as it is written, then checks that every link resolves inside the
// tree and that the executable is there. On failure the directory holds a partial tree, which
// the caller removes.
Result<void> unpack_package(std::span<const std::string_view> package, int root_fd,
                            const std::string& executable, const UnpackLimits& limits,
                            const StepHook& step);

}  // namespace shell::updater
