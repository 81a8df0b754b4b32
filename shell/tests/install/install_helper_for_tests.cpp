// The installer helper as the bundle of version 0.2.7 of a build whose update key was made for
// the tests (the build writes both in).
#include "shell/install_helper.h"

int main(int argc, char** argv) {
  return shell::updater::run_install_helper(argc, argv, {HELPER_PUBLIC_KEY, HELPER_VERSION});
}
