#include "start_environment.h"

#include <unistd.h>

namespace shell {
namespace {

std::vector<std::string> copy_of_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry)
    entries.emplace_back(*entry);
  return entries;
}

// Taken while the program is loaded, before main runs: nothing of the shell's has run yet.
[[maybe_unused]] const bool taken_at_load = (start_environment(), true);

}  // namespace

const std::vector<std::string>& start_environment() {
  static const std::vector<std::string> entries = copy_of_environment();
  return entries;
}

}  // namespace shell
