// Runs from a bundle: installs the package named on its command line through the public
// installer, then restarts with a descriptor left open, a launch URL among its arguments and a
// variable set since it started. The package's executable reports what the restarted process
// got.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "fake_backend.h"
#include "shell/app.h"
#include "shell/bundle_install.h"

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string package = bytes.str();
  // Delivered in pieces, as a download.
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < package.size(); at += 1000)
    chunks.push_back(package.substr(at, 1000));
  // The bundle's folder is the probe's own: the signature goes only to an elevated helper.
  if (auto installed = shell::updater::install_update_package({"0.3.0", ""}, chunks); !installed) {
    std::fprintf(stderr, "install failed: %s\n", installed.error().message.c_str());
    return 1;
  }

  auto backend = std::make_unique<shell::FakeBackend>();
  auto app = shell::build_app({}, shell::CompiledContext{}, std::move(backend));
  if (!app)
    return 3;
  // Not marked close-on-exec, at the number the environment names: the restart must close it
  // all the same.
  const char* fd = std::getenv("PROBE_FD");
  if (!fd || ::dup2(::open("/dev/null", O_RDONLY), std::atoi(fd)) < 0)
    return 4;
  // Set after start, as the shell sets its rendering variables for itself.
  ::setenv("PROBE_SET_LATER", "1", 1);
  shell::updater::restart_app(**app);
}
