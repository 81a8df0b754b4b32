#include "main/compiled_context.h"

#include <stdexcept>

#include "build_config.h"
#include "embedded_data.h"

namespace vorn {
namespace {

const shell::Json& configuration() {
  static const shell::Json parsed = shell::Json::parse(kConfigurationJson);
  return parsed;
}

}  // namespace

shell::CompiledSettings compiled_settings() {
  const shell::Json& config = configuration();
  shell::CompiledSettings settings;

  // Identity.
  settings.identity.product_name = config.at("productName").get<std::string>();
  settings.identity.version = config.at("version").get<std::string>();
  settings.identity.identifier = config.at("identifier").get<std::string>();

  // Page security: one policy text; no window is declared, the setup hook creates "main".
  settings.security.csp = config.at("/app/security/csp"_json_pointer).get<std::string>();

  // Development.
  const auto dev_url = config.at("/build/devUrl"_json_pointer).get<std::string>();
  settings.development.dev_url = shell::parse_url(dev_url);
  if (!settings.development.dev_url)
    throw std::logic_error("invalid development server address");
  settings.development.frontend_dist = config.at("/build/frontendDist"_json_pointer);

  // Packaging.
  settings.packaging.icons = config.at("/bundle/icon"_json_pointer).get<std::vector<std::string>>();

  // Facilities: the URL scheme, and the updater with the update public key.
  shell::Json schemes = shell::Json::object();
  schemes["schemes"] = config.at("/plugins/deep-link/desktop/schemes"_json_pointer);
  shell::Json deep_link = shell::Json::object();
  deep_link["desktop"] = std::move(schemes);
  settings.plugins.insert_or_assign(std::string(kDeepLinkFacility), std::move(deep_link));

  const shell::Json& updater_config = config.at("/plugins/updater"_json_pointer);
  shell::Json updater = shell::Json::object();
  updater["allowDowngrades"] = updater_config.at("allowDowngrades");
  updater["pubkey"] = std::string(UPDATE_PUBLIC_KEY);
  updater["requireSignedVersion"] = updater_config.at("requireSignedVersion");
  updater["windows"] = updater_config.at("windows");
  settings.plugins.insert_or_assign(std::string(kUpdaterFacility), std::move(updater));

  return settings;
}

shell::CompiledContext build_app_context(shell::PackagedAssetTable assets) {
  shell::CompiledContext context;
  context.settings = compiled_settings();
  context.assets = std::make_unique<shell::AssetStore>(assets);
  context.package = package_metadata();
  context.access_control = access_control();
  context.default_window_icon = window_icon();
  return context;
}

void run_app_context_builder(std::optional<shell::CompiledContext>& result,
                             shell::PackagedAssetTable assets) {
  result.emplace(build_app_context(assets));
}

}  // namespace vorn
