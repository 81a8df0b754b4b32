// The check at the top of every main-thread-only member of a backend.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace shell {

// A main-thread-only member called from another thread would touch the toolkit's state beside
// the loop that owns it: a programming error that corrupts quietly, so it ends the process at
// once, naming the member, in every build.
inline void require_main_thread(bool on_main_thread, const char* member) {
  if (on_main_thread)
    return;
  std::fprintf(stderr, "shell: Backend::%s was called off the main thread\n", member);
  std::fflush(stderr);
  std::abort();
}

}  // namespace shell
