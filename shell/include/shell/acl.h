// Access control of page commands: permission manifests, run-time capabilities and the check
// that every command call of a page passes before it reaches the command handler.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"
#include "shell/result.h"
#include "shell/url.h"

namespace shell {

struct CommandPermission {
  std::string identifier;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::string> description;
  std::optional<std::vector<Json>> scope_allow;
  std::optional<std::vector<Json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint32_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;  // identifier "default"
  std::map<std::string, CommandPermission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<Json> global_scope_schema;
};

// Manifest name to manifest, in byte order of the names.
using AccessControlTable = std::map<std::string, PermissionManifest>;

// The key under which the application's own manifest is stored; a permission identifier without
// a "manifest:" prefix names a permission of this manifest.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// The standard manifests of the shell's facilities that offer page commands: the message
// dialog's "plugin:dialog|message" and the browser opener's "plugin:opener|open_url".
AccessControlTable standard_manifests();

// A run-time grant for remote or local pages.
struct PageCapability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> permissions;
  std::optional<std::vector<std::string>> remote_urls;  // URL Pattern texts
  bool local = true;  // whether pages that the shell serves itself are admitted
  std::optional<std::vector<std::string>> platforms;
};

// A new capability: empty description, no windows, webviews, permissions or patterns, local.
PageCapability start_page_capability(std::string identifier);

// One resolved grant of a command: where it applies.
struct ResolvedGrant {
  std::string capability;
  std::string permission;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<Origin> remote_origins;  // each admits every address of that origin
  bool local = false;
};

struct ResolvedGrants {
  std::map<std::string, std::vector<ResolvedGrant>> allowed_commands;
  std::map<std::string, std::vector<ResolvedGrant>> denied_commands;
  std::map<std::string, Json> command_scopes;
  std::map<std::string, Json> global_scopes;
};

struct AccessControl {
  AccessControlTable table;
  ResolvedGrants resolved;
  bool app_has_own_manifest = false;
};

// Who is calling: what the engine attests about the calling frame, never what page script says.
struct CallerIdentity {
  std::optional<Url> frame_address;  // the calling frame's origin as a URL; nothing if opaque
  bool local_page = false;           // a page the shell serves itself
  std::string webview_label;
  std::string window_label;
};

// Resolves the capability's permissions against the table and adds the grants. A permission that
// the table does not hold, or a remote pattern that cannot be honoured exactly, is an error and
// adds nothing.
Result<void> resolve_capability(AccessControl& acl, const PageCapability& capability);

// The access check. Returns the permission that admitted the call, or the refusal text
// "Command {} not allowed by ACL".
Result<std::string> check_command_access(const AccessControl& acl, std::string_view command,
                                         const CallerIdentity& caller);

}  // namespace shell
