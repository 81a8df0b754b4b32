// The compiled application context: everything the shell needs to know about the application,
// built once at start and handed to `build_app`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.h"
#include "shell/assets.h"
#include "shell/json.h"
#include "shell/semver.h"
#include "shell/url.h"

namespace shell {

struct IdentitySettings {
  std::optional<std::string> product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
};

struct DevelopmentSettings {
  std::optional<Url> dev_url;
  std::string frontend_dist;
};

// A window the configuration declares; the shell opens each at start.
struct DeclaredWindow {
  std::string label;
  std::string url;
};

struct PageSecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  std::vector<DeclaredWindow> windows;
};

struct PackagingSettings {
  std::vector<std::string> icons;
};

// Facility name to that facility's settings.
using PluginSettings = std::map<std::string, Json>;

struct CompiledSettings {
  IdentitySettings identity;
  DevelopmentSettings development;
  PageSecuritySettings security;
  PackagingSettings packaging;
  PluginSettings plugins;
};

struct PackageMetadata {
  std::string name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct WindowIcon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct CompiledContext {
  CompiledSettings settings;
  PackageMetadata package;
  std::optional<std::vector<std::uint8_t>> app_icon;
  WindowIcon default_window_icon;
  AccessControl access_control;
  std::unique_ptr<AssetStore> assets;
  std::vector<std::string> plugin_scripts;
};

}  // namespace shell
