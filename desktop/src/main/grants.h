// The run-time grants: pages of the app origin in the main web view may call the four commands.
#pragma once

#include <array>
#include <string_view>

#include "shell/app.h"

namespace vorn {

struct GrantRow {
  std::string_view identifier;
  std::string_view permission;
};

// In the order they are granted.
inline constexpr std::array<GrantRow, 4> kPageGrants{{
    {"staff-approval", "allow-staff-login"},
    {"device-vault", "allow-device-vault"},
    {"media-controls", "allow-media-permissions"},
    {"desktop-updates", "allow-desktop-update"},
}};

shell::PageCapability page_capability(const GrantRow& row, const shell::Url& app_url);

// Adds the four grants in order; the first the shell refuses ends the step with its error.
shell::Result<void> grant_page_capabilities(shell::App& app, const shell::Url& app_url);

}  // namespace vorn
