#include "shell/monotonic.h"

#include <time.h>

namespace shell {

MonotonicInstant monotonic_now() {
  // Linux's CLOCK_MONOTONIC does not count time spent in suspend (CLOCK_BOOTTIME would).
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return {static_cast<std::int64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec)};
}

MonotonicInstant elapsed_since(MonotonicInstant since, MonotonicInstant now) {
  if (now <= since)
    return {};
  MonotonicInstant age{now.seconds - since.seconds, 0};
  if (now.nanoseconds >= since.nanoseconds) {
    age.nanoseconds = now.nanoseconds - since.nanoseconds;
  } else {
    age.seconds -= 1;
    age.nanoseconds = 1'000'000'000u + now.nanoseconds - since.nanoseconds;
  }
  return age;
}

}  // namespace shell
