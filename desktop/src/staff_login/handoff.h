// The pending staff sign-in handoff, shared between the handoff intake and the staff_login
// command.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace vorn {

struct StaffHandoff {
  std::string flow_id;  // 43 characters of the URL-safe Base64 alphabet
  std::string nonce;    // 43 characters; goes only into request bodies
  // When the handoff arrived, on a clock that stands still while the computer sleeps.
  std::chrono::steady_clock::time_point accepted_at;
};

// Shared state: at most one pending handoff behind one lock.
struct Handoff {
  std::mutex mutex;
  std::optional<StaffHandoff> pending;
};

}  // namespace vorn
