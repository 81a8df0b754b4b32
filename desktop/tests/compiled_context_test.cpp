#include "main/compiled_context.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "main/packaged_assets.h"

namespace vorn {
namespace {

TEST(CompiledContext, SettingsHoldTheProgramsIdentityPolicyAndFacilities) {
  const shell::CompiledContext context = build_app_context(packaged_asset_table());
  const auto& settings = context.settings;

  EXPECT_EQ(settings.identity.product_name, "Vorn");
  EXPECT_EQ(settings.identity.version, "0.2.7");
  EXPECT_EQ(settings.identity.identifier, "app.vorn.desktop");
  EXPECT_FALSE(settings.identity.main_binary_name);

  const std::string csp =
      "default-src 'self'; style-src 'self'; img-src 'self'; script-src 'self'; object-src "
      "'none'; base-uri 'none'; frame-src 'none'";
  EXPECT_EQ(settings.security.csp, csp);
  EXPECT_FALSE(settings.security.dev_csp);
  EXPECT_TRUE(settings.security.windows.empty());

  ASSERT_TRUE(settings.development.dev_url);
  EXPECT_EQ(settings.development.dev_url->scheme, "http");
  EXPECT_EQ(settings.development.dev_url->port, 5173);
  EXPECT_EQ(settings.development.dev_url->pathname(), "/");
  EXPECT_EQ(settings.development.frontend_dist, "../ui");

  EXPECT_EQ(settings.packaging.icons,
            (std::vector<std::string>{"icons/icon.ico", "icons/icon.icns", "icons/32x32.png",
                                      "icons/128x128.png", "icons/128x128@2x.png"}));

  // Exactly two facilities have settings; objects list their members in byte order.
  ASSERT_EQ(settings.plugins.size(), 2u);
  EXPECT_EQ(settings.plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["getvorn"]}})");
  EXPECT_EQ(settings.plugins.at("updater").dump(),
            R"({"allowDowngrades":false,"pubkey":)" + shell::Json(UPDATE_PUBLIC_KEY).dump() +
                R"(,"requireSignedVersion":true,"windows":{"installMode":"passive"}})");
  for (const char* other : {"dialog", "opener", "single-instance"}) {
    EXPECT_FALSE(settings.plugins.contains(other)) << other;
  }
}

TEST(CompiledContext, PackageFactsIconAndAccessControl) {
  const shell::CompiledContext context = build_app_context(packaged_asset_table());

  EXPECT_EQ(context.package.name, "Vorn");
  EXPECT_EQ(context.package.version.to_string(), "0.2.7");
  EXPECT_EQ(context.package.authors, "Vorn contributors");
  EXPECT_EQ(context.package.description, "Vorn desktop preview");
  EXPECT_EQ(context.package.package_name, "vorn-desktop");
  EXPECT_FALSE(context.app_icon);
  EXPECT_EQ(context.default_window_icon.width, 32u);
  EXPECT_EQ(context.default_window_icon.height, 32u);
  EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);
  EXPECT_TRUE(context.plugin_scripts.empty());
  ASSERT_TRUE(context.assets);

  const auto& acl = context.access_control;
  EXPECT_TRUE(acl.app_has_own_manifest);
  EXPECT_TRUE(acl.resolved.allowed_commands.empty());
  EXPECT_TRUE(acl.resolved.denied_commands.empty());
  const auto& own = acl.table.at(std::string(shell::kAppManifestKey));
  EXPECT_FALSE(own.default_set);
  std::vector<std::string> identifiers;
  for (const auto& [identifier, permission] : own.permissions) {
    identifiers.push_back(identifier);
    const bool allows = identifier.starts_with("allow-");
    const auto& commands = allows ? permission.commands_allow : permission.commands_deny;
    ASSERT_EQ(commands.size(), 1u) << identifier;
    EXPECT_TRUE(allows ? permission.commands_deny.empty() : permission.commands_allow.empty());
    // The identifier is the command in kebab-case behind "allow-" or "deny-".
    std::string kebab = commands[0];
    std::replace(kebab.begin(), kebab.end(), '_', '-');
    EXPECT_EQ(identifier, (allows ? "allow-" : "deny-") + kebab);
    EXPECT_FALSE(permission.description || permission.scope_allow || permission.platforms);
  }
  EXPECT_EQ(identifiers.size(), 8u);
  EXPECT_TRUE(acl.table.contains("dialog"));
  EXPECT_TRUE(acl.table.contains("opener"));
}

}  // namespace
}  // namespace vorn
