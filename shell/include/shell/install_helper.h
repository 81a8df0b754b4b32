// The installer helper, `update-installer`: what the elevation command (pkexec) runs as the super
// user when the bundle's folder is not the user's. Any process of the user can start it the same
// way and the administrator's prompt looks the same, so the helper believes nothing its caller
// says about the package: it runs the update signature test itself, with a key and a version
// compiled into it (and so into the root-owned bundle it lies in), before it unpacks anything.
#pragma once

#include <string_view>

namespace shell::updater {

// What the helper trusts; the program compiles both in.
struct HelperTrust {
  std::string_view public_key;         // Base64 of the minisign public-key file of updates
  std::string_view installed_version;  // the version of the bundle the helper belongs to
};

// update-installer BUNDLE EXECUTABLE VERSION, reading from standard input the package's signature
// text (Base64 of a minisign signature file) and a line feed, then the package. Installs the
// package in place of the bundle only when its signature passes the update signature test for
// VERSION under the trusted key and VERSION is newer than the installed version; otherwise the
// bundle stays as it was. Answers the process's exit status: 0 when installed.
int run_install_helper(int argc, char** argv, const HelperTrust& trust);

}  // namespace shell::updater
