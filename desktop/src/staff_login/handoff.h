// The pending staff sign-in handoff and its intake from getvorn: addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/guarded.h"
#include "shell/monotonic.h"
#include "shell/url.h"

namespace vorn {

// How long a handoff stays usable after it arrived.
inline constexpr shell::MonotonicInstant HANDOFF_MAX_AGE{300, 0};

struct StaffHandoff {
  std::string flow_id;  // 43 characters of the URL-safe Base64 alphabet
  std::string nonce;    // 43 characters; it leaves the program only inside request bodies
  shell::MonotonicInstant created_at;
};

// Shared state: at most one pending handoff behind one lock.
struct Handoff {
  shell::Guarded<std::optional<StaffHandoff>> slot;
  // The clock handoffs are dated and aged by; it stands still while the computer sleeps. Tests
  // turn it by hand.
  std::function<shell::MonotonicInstant()> now = shell::monotonic_now;
};

// Fresh while its age at `now` is at most HANDOFF_MAX_AGE (300 s 0 ns is fresh, 300 s 1 ns is
// not); a `created_at` after `now` has the age zero.
bool is_handoff_fresh(shell::MonotonicInstant created_at, shell::MonotonicInstant now);

// "getvorn" for the application identifier "app.vorn.desktop", "getvorn-preview" for any other.
std::string_view handoff_scheme(std::string_view app_identifier);

// The flow id and nonce of a staff sign-in address in `scheme`
// (scheme://staff-sign-in/<43>#<43> and nothing else), or nothing.
struct HandoffParts {
  std::string flow_id;
  std::string nonce;
};
std::optional<HandoffParts> read_handoff_url(const shell::Url& url, std::string_view scheme);

// Keeps the first valid handoff address of `urls` as the pending handoff, unless a fresh one is
// pending already, and brings the main window forward; nothing happens without a valid address.
// Reports nothing.
void accept_staff_handoff(shell::App& app, std::vector<shell::Url> urls);

}  // namespace vorn
