#include "shell/acl.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

AccessControl table_with_app_manifest() {
  AccessControl acl;
  acl.table = standard_manifests();
  PermissionManifest own;
  CommandPermission allow{"allow-ping", {"ping"}, {}, {}, {}, {}, {}, {}};
  CommandPermission deny{"deny-ping", {}, {"ping"}, {}, {}, {}, {}, {}};
  own.permissions.emplace(allow.identifier, allow);
  own.permissions.emplace(deny.identifier, deny);
  acl.table.emplace(std::string(kAppManifestKey), std::move(own));
  acl.app_has_own_manifest = true;
  return acl;
}

PageCapability grant(std::vector<std::string> permissions, std::string pattern) {
  PageCapability capability = start_page_capability("test");
  capability.local = false;
  capability.windows = {"main"};
  capability.webviews = {"main"};
  capability.permissions = std::move(permissions);
  capability.remote_urls = std::vector<std::string>{std::move(pattern)};
  return capability;
}

CallerIdentity caller(const char* origin, const char* webview = "main",
                      const char* window = "main") {
  CallerIdentity identity;
  identity.frame_address = parse_url(origin);
  identity.webview_label = webview;
  identity.window_label = window;
  return identity;
}

TEST(AccessControl, NothingPassesWithoutAGrant) {
  const auto acl = table_with_app_manifest();
  auto refused = check_command_access(acl, "ping", caller("https://app.example"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Command ping not allowed by ACL");
}

TEST(AccessControl, AGrantAdmitsItsOriginInItsLabelsOnly) {
  auto acl = table_with_app_manifest();
  ASSERT_TRUE(resolve_capability(acl, grant({"allow-ping"}, "https://app.example/*")));
  struct Case {
    CallerIdentity who;
    bool admitted;
  };
  CallerIdentity local = caller("https://app.example");
  local.frame_address.reset();
  local.local_page = true;
  CallerIdentity opaque = caller("https://app.example");
  opaque.frame_address.reset();
  const Case cases[] = {
      {caller("https://app.example"), true},
      {caller("https://app.example:443"), true},
      {caller("https://app.example", "other", "main"), true},  // the window label matches
      {caller("https://app.example", "main", "other"), true},  // the webview label matches
      {caller("https://app.example", "other", "other"), false},
      {caller("http://app.example"), false},
      {caller("https://app.example:8443"), false},
      {caller("https://evil.example"), false},
      {caller("https://u:p@app.example"), false},
      {local, false},
      {opaque, false},
  };
  for (const auto& c : cases) {
    auto checked = check_command_access(acl, "ping", c.who);
    EXPECT_EQ(checked.ok(), c.admitted);
    if (checked) {
      EXPECT_EQ(*checked, "allow-ping");
    }
  }
  EXPECT_FALSE(check_command_access(acl, "pong", caller("https://app.example")));
}

TEST(AccessControl, AGrantedDenialWins) {
  auto acl = table_with_app_manifest();
  ASSERT_TRUE(resolve_capability(acl, grant({"allow-ping"}, "https://app.example/*")));
  ASSERT_TRUE(resolve_capability(acl, grant({"deny-ping"}, "https://app.example/*")));
  EXPECT_FALSE(check_command_access(acl, "ping", caller("https://app.example")));
}

TEST(AccessControl, FacilityPermissionsNameTheirPrefixedCommands) {
  auto acl = table_with_app_manifest();
  ASSERT_TRUE(resolve_capability(acl, grant({"dialog:allow-message"}, "https://app.example/*")));
  EXPECT_TRUE(check_command_access(acl, "plugin:dialog|message", caller("https://app.example")));
  EXPECT_FALSE(check_command_access(acl, "message", caller("https://app.example")));
}

TEST(AccessControl, GrantsWeCannotHonourExactlyAreRefusedAndAddNothing) {
  auto acl = table_with_app_manifest();
  for (const auto& [permission, pattern] : std::vector<std::pair<std::string, std::string>>{
           {"allow-nothing", "https://app.example/*"},
           {"nope:allow-ping", "https://app.example/*"},
           {"allow-ping", "https://app.example/admin/*"},
           {"allow-ping", "https://app.example/*?x"},
           {"allow-ping", "https://*.example/*"},
           {"allow-ping", "https://APP.example/*"},
           {"allow-ping", "data:text/html,x/*"},
       }) {
    EXPECT_FALSE(resolve_capability(acl, grant({"allow-ping", permission}, pattern)))
        << permission << " " << pattern;
  }
  EXPECT_TRUE(acl.resolved.allowed_commands.empty());
}

TEST(AccessControl, WithoutAnOwnManifestOwnPagesCallOwnCommandsUnchecked) {
  auto acl = table_with_app_manifest();
  acl.app_has_own_manifest = false;
  CallerIdentity local;
  local.local_page = true;
  local.webview_label = "main";
  EXPECT_TRUE(check_command_access(acl, "ping", local));
  EXPECT_FALSE(check_command_access(acl, "plugin:dialog|message", local));
}

}  // namespace
}  // namespace shell
