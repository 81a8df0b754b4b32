// Installing an update of the running program and restarting into it. The program runs from a
// bundle: a directory whose name ends in ".app" and that holds the executable; an update
// replaces the whole directory.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/result.h"

namespace shell::updater {

// What a package was signed as: the version the update offers and the text of its signature
// (Base64 of a minisign signature file).
struct PackageSignature {
  std::string version;
  std::string signature;
};

// Installs the package, a gzip-compressed tar archive holding one ".app" directory with the
// program's executable, in place of the running program's bundle. The package is read straight
// from the pieces it arrived in. When the bundle's folder cannot be written, the installation
// asks for administrator rights through polkit and the helper that runs with them tests the
// signature itself; in this process the caller has tested it. On failure nothing has changed.
Result<void> install_update_package(const PackageSignature& signature,
                                    std::span<const std::string_view> package);

template <class Chunks>
Result<void> install_update_package(const PackageSignature& signature, const Chunks& chunks) {
  std::vector<std::string_view> views;
  views.reserve(chunks.size());
  for (const auto& chunk : chunks)
    views.emplace_back(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  return install_update_package(signature, std::span<const std::string_view>(views));
}

// Gives up the single-instance claim and replaces this process with the bundle's executable,
// with no arguments: the new version starts without launch URLs. Does not return.
[[noreturn]] void restart_app(App& app);

}  // namespace shell::updater
