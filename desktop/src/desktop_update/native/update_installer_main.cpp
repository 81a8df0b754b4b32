// update-installer: the helper in this program's bundle that installs an update with
// administrator rights. It trusts the update key and the version this build was made with, which
// lie in the root-owned bundle with it, and nothing its caller says.
#include "build_config.h"
#include "shell/install_helper.h"

int main(int argc, char** argv) {
  return shell::updater::run_install_helper(argc, argv,
                                            {vorn::UPDATE_PUBLIC_KEY, vorn::kAppVersion});
}
