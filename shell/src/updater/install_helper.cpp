// update-installer BUNDLE EXECUTABLE VERSION: installs the package read from standard input in
// place of the bundle, once it has tested the package itself. It asks nothing and reaches no
// network.
#include "shell/install_helper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/semver.h"
#include "shell/updater.h"
#include "updater/install_bundle.h"

namespace shell::updater {
namespace {

// A signature file holds four short lines; its Base64 is a few hundred bytes. Anything longer is
// not one.
constexpr std::size_t kMaxSignatureBytes = 16 * 1024;

int refuse(const std::string& why) {
  std::fprintf(stderr, "update-installer: %s\n", why.c_str());
  return 1;
}

struct SignedPackage {
  std::string signature;
  Package package;
};

// The signature's line, then the package up to the end of the input.
Result<SignedPackage> read_signed_package(int fd, std::uint64_t max_package_bytes) {
  SignedPackage read;
  bool signature_ended = false;
  std::string buffer(64 * 1024, '\0');
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return fail("cannot read the package");
    if (n == 0)
      break;
    std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
    if (!signature_ended) {
      const auto end = bytes.find('\n');
      read.signature.append(bytes.substr(0, end));
      if (read.signature.size() > kMaxSignatureBytes)
        return fail("the signature is too long");
      if (end == std::string_view::npos)
        continue;
      signature_ended = true;
      bytes.remove_prefix(end + 1);
    }
    if (read.package.size() + bytes.size() > max_package_bytes)
      return fail("the package is too large");
    read.package.append(bytes);
  }
  if (!signature_ended)
    return fail("no signature came before the package");
  return read;
}

// Only a version newer than the bundle's own: an older package, however well signed, would bring
// back what a later release fixed.
Result<void> check_newer(std::string_view offered, std::string_view installed) {
  auto offered_version = parse_semantic_version(offered);
  if (!offered_version)
    return fail("the version is not a semantic version");
  auto installed_version = parse_semantic_version(installed);
  if (!installed_version)
    return fail("the installed version is not a semantic version");
  if (compare_versions(*offered_version, *installed_version) <= 0)
    return fail("version " + std::string(offered) + " is not newer than the installed " +
                std::string(installed));
  return {};
}

}  // namespace

int run_install_helper(int argc, char** argv, const HelperTrust& trust) {
  if (argc != 4)
    return refuse("usage: update-installer BUNDLE EXECUTABLE VERSION < SIGNATURE LINE, PACKAGE");
  const std::filesystem::path bundle = argv[1];
  const std::string executable = argv[2];
  const std::string version = argv[3];
  if (!bundle.is_absolute() || bundle.lexically_normal() != bundle)
    return refuse("the bundle must be given as a plain absolute path");
  if (executable.empty() || executable == "." || executable == ".." ||
      executable.find('/') != std::string::npos)
    return refuse("the executable must be a file name");
  // Only a bundle that is one: a directory reached without links, holding the executable.
  std::error_code error;
  if (std::filesystem::canonical(bundle, error) != bundle || error)
    return refuse("the bundle's path leads through a link or does not exist");
  struct stat st {};
  if (::lstat((bundle / executable).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return refuse("no executable in the bundle");
  if (auto newer = check_newer(version, trust.installed_version); !newer)
    return refuse(newer.error().message);

  const UnpackLimits limits;
  auto input = read_signed_package(STDIN_FILENO, limits.max_package_bytes);
  if (!input)
    return refuse(input.error().message);

  // The test the program ran after the download, here under the helper's own key.
  Update update;
  update.version = version;
  update.signature = std::move(input->signature);
  update.public_key = std::string(trust.public_key);
  update.settings.require_signed_version = true;
  if (auto verified = verify_update_signature(update, input->package); !verified)
    return refuse("the package is refused: " + verified.error().message);

  std::vector<std::string_view> package;
  for (const auto& block : input->package.blocks())
    package.emplace_back(reinterpret_cast<const char*>(block.data()), block.size());
  if (auto installed = install_bundle(BundleTarget{bundle, executable}, package, limits);
      !installed)
    return refuse(installed.error().message);
  return 0;
}

}  // namespace shell::updater
