// The staff_login command: the page completes a staff sign-in handoff through the staff admin
// server.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "build_config.h"
#include "shell/command.h"
#include "shell/json.h"
#include "shell/result.h"
#include "staff_login/staff_transport.h"

namespace vorn {

enum class StaffLoginOperation { Pending, Challenge, Approve, Cancel, Dismiss };
// In declaration order, as the argument reader lists them.
inline constexpr std::array<std::string_view, 5> kStaffLoginOperations{
    "pending", "challenge", "approve", "cancel", "dismiss"};

inline constexpr std::string_view kStaffPathPrefix = "/staff/v1/vorn-login/desktop/";
inline constexpr std::chrono::seconds STAFF_REQUEST_TIMEOUT{15};
inline constexpr std::size_t APPROVAL_RESPONSE_LIMIT = 8192;

struct Proof {
  std::string flow_id;
  std::string account_xid;
  std::string signature;
};

// The `proof` argument: an object with exactly the three members, or an array of three strings;
// nothing when absent or null. Refusals carry the argument reader's wrapping.
shell::Result<std::optional<Proof>> read_proof_argument(const shell::CommandCall& call);

// STAFF_ORIGIN when it is an https origin in its own serialization; else "Invalid staff origin".
shell::Result<std::string> staff_origin(std::string_view text);
std::string staff_request_url(std::string_view origin, std::string_view action);

// Runs the command on its call; answers through the call's reply, now or when the staff admin
// server has answered. `staff_origin_text` is STAFF_ORIGIN but for tests against servers of
// their own.
void staff_login(shell::CommandCall call, StaffTransport transport,
                 std::string_view staff_origin_text = STAFF_ORIGIN);

}  // namespace vorn
