#include <stdexcept>

#include "build_config.h"
#include "main/compiled_context.h"
#include "main/packaged_assets.h"

namespace vorn {

shell::PackageMetadata package_metadata() {
  auto version = shell::parse_semantic_version(kAppVersion);
  if (!version)
    throw std::logic_error("invalid package version");
  return shell::PackageMetadata{std::string(kProductName), std::move(*version), "Vorn contributors",
                                "Vorn desktop preview", "vorn-desktop"};
}

shell::WindowIcon window_icon() {
  return shell::WindowIcon{window_icon_rgba(), 32, 32};
}

}  // namespace vorn
