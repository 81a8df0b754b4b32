// How long the tests wait for what a working program does at once, and a poll bounded by it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace shell::testing {

// Far beyond any wait a working program needs, even on a busy machine under a sanitizer: only a
// program that hangs runs into it, and then the test fails instead of waiting on.
inline constexpr std::chrono::seconds kWaitBound{60};

// Polls until the condition holds; false if it still fails once the bound has passed.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds interval = std::chrono::milliseconds(5)) {
  const auto give_up = std::chrono::steady_clock::now() + kWaitBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up)
      return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace shell::testing
