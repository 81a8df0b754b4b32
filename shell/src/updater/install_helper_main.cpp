// update-installer BUNDLE EXECUTABLE: installs the package read from standard input in place of
// the bundle. The program runs it through pkexec when the bundle's folder needs administrator
// rights; it asks nothing and reaches no network.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "updater/install_bundle.h"

namespace {

int refuse(const std::string& why) {
  std::fprintf(stderr, "update-installer: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace shell::updater;
  if (argc != 3)
    return refuse("usage: update-installer BUNDLE EXECUTABLE < PACKAGE");
  const std::filesystem::path bundle = argv[1];
  const std::string executable = argv[2];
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

  const UnpackLimits limits;
  std::vector<std::string> chunks;
  std::uint64_t total = 0;
  while (true) {
    std::string chunk(64 * 1024, '\0');
    const ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return refuse("cannot read the package");
    if (n == 0)
      break;
    chunk.resize(static_cast<std::size_t>(n));
    total += chunk.size();
    if (total > limits.max_stream_bytes)
      return refuse("the package is too large");
    chunks.push_back(std::move(chunk));
  }
  std::vector<std::string_view> package(chunks.begin(), chunks.end());
  if (auto installed = install_bundle(BundleTarget{bundle, executable}, package, limits);
      !installed)
    return refuse(installed.error().message);
  return 0;
}
