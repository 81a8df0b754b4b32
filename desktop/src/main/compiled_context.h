// The compiled application context handed to the shell at start.
#pragma once

#include <optional>
#include <string_view>

#include "shell/context.h"

namespace vorn {

// The facilities' names, under which their settings are kept.
inline constexpr std::string_view kDeepLinkFacility = "deep-link";
inline constexpr std::string_view kUpdaterFacility = "updater";

// Builds the whole context from compiled-in data. Its two parses (the development server address
// and the version text) cannot fail on those data; if they ever did, the build throws, which the
// context thread reports as the job's failure.
shell::CompiledContext build_app_context(shell::PackagedAssetTable assets);

// The context thread's entry: builds into the caller's storage.
void run_app_context_builder(std::optional<shell::CompiledContext>& result,
                             shell::PackagedAssetTable assets);

// The program's compiled settings, package facts and access-control block.
shell::CompiledSettings compiled_settings();
shell::PackageMetadata package_metadata();
shell::AccessControl access_control();
shell::WindowIcon window_icon();

}  // namespace vorn
