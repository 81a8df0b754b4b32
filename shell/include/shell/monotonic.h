// A monotonic clock that stands still while the computer sleeps (CLOCK_MONOTONIC on Linux).
#pragma once

#include <compare>
#include <cstdint>

namespace shell {

struct MonotonicInstant {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // below 1 000 000 000

  auto operator<=>(const MonotonicInstant&) const = default;
};

MonotonicInstant monotonic_now();

// `now` minus `since`; zero when `since` lies after `now`.
MonotonicInstant elapsed_since(MonotonicInstant since, MonotonicInstant now);

}  // namespace shell
