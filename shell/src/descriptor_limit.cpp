#include "descriptor_limit.h"

namespace shell {
namespace {

rlimit limit_now() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);  // cannot fail for this resource
  return limit;
}

// Taken while the program is loaded, before main runs, so that restoring it later only reads it.
[[maybe_unused]] const bool taken_at_load = (start_descriptor_limit(), true);

}  // namespace

const rlimit& start_descriptor_limit() {
  static const rlimit limit = limit_now();
  return limit;
}

void raise_descriptor_limit() {
  rlimit raised = limit_now();
  raised.rlim_cur = raised.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &raised);
}

void restore_start_descriptor_limit() {
  // The soft limit only: the hard one was never raised, and may have been lowered since.
  rlimit restored = limit_now();
  if (start_descriptor_limit().rlim_cur < restored.rlim_max)
    restored.rlim_cur = start_descriptor_limit().rlim_cur;
  ::setrlimit(RLIMIT_NOFILE, &restored);
}

}  // namespace shell
