// A second launch of an application: claims the instance with the given id and the remaining
// arguments as its command line. Exit status 0: handed over to the running instance; 10: became
// the first instance itself; 2: failed.
#include <cstdio>
#include <string>
#include <vector>

#include "shell/backend.h"

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  const std::string app_id = argv[1];
  std::vector<std::string> args{"vorn-second"};
  for (int i = 2; i < argc; ++i)
    args.emplace_back(argv[i]);
  auto backend = shell::make_gtk_backend(app_id, args);
  auto primary = backend->claim_primary_instance(app_id);
  if (!primary.ok()) {
    std::fprintf(stderr, "%s\n", primary.error().message.c_str());
    return 2;
  }
  return *primary ? 10 : 0;
}
