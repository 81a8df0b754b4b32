#include "shell/acl.h"

#include <algorithm>

namespace shell {
namespace {

CommandPermission command_permission(std::string identifier, std::vector<std::string> allow,
                                     std::vector<std::string> deny) {
  CommandPermission p;
  p.identifier = std::move(identifier);
  p.commands_allow = std::move(allow);
  p.commands_deny = std::move(deny);
  return p;
}

PermissionManifest manifest_of(std::vector<CommandPermission> permissions,
                               std::vector<std::string> default_set) {
  PermissionManifest m;
  for (auto& p : permissions)
    m.permissions.emplace(p.identifier, std::move(p));
  m.default_set = PermissionSet{"default", "", std::move(default_set)};
  return m;
}

// The remote patterns the shell honours: an origin followed by "/*", which admits every page of
// that origin. Anything finer (a path prefix, a query) we cannot match exactly from the calling
// frame's origin, so it is refused rather than widened.
Result<Origin> origin_of_pattern(const std::string& pattern) {
  constexpr std::string_view suffix = "/*";
  if (pattern.size() <= suffix.size() || !pattern.ends_with(suffix)) {
    return fail("unsupported remote URL pattern `" + pattern + "`: expected an origin and /*");
  }
  const std::string origin_text = pattern.substr(0, pattern.size() - suffix.size());
  // Wildcards, groups and modifiers of the pattern syntax would match more than one origin.
  if (origin_text.find_first_of("*(){}+?\\") != std::string::npos) {
    return fail("unsupported remote URL pattern `" + pattern + "`: expected an origin and /*");
  }
  auto url = parse_url(origin_text);
  if (!url)
    return fail("invalid remote URL pattern `" + pattern + "`");
  Origin origin = url_origin(*url);
  if (origin.is_opaque() || origin.serialize() != origin_text) {
    return fail("unsupported remote URL pattern `" + pattern + "`: expected an origin and /*");
  }
  return origin;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool applies(const ResolvedGrant& grant, const CallerIdentity& caller) {
  bool location = false;
  if (caller.local_page) {
    location = grant.local;
  } else if (caller.frame_address) {
    const Origin caller_origin = url_origin(*caller.frame_address);
    location = !caller.frame_address->includes_credentials() &&
               std::any_of(grant.remote_origins.begin(), grant.remote_origins.end(),
                           [&](const Origin& o) { return same_origin(o, caller_origin); });
  }
  const bool labels = contains(grant.webviews, caller.webview_label) ||
                      contains(grant.windows, caller.window_label);
  return location && labels;
}

const std::vector<ResolvedGrant>* grants_for(
    const std::map<std::string, std::vector<ResolvedGrant>>& table, std::string_view command) {
  auto found = table.find(std::string(command));
  return found == table.end() ? nullptr : &found->second;
}

}  // namespace

AccessControlTable standard_manifests() {
  AccessControlTable table;
  table.emplace("dialog", manifest_of({command_permission("allow-message", {"message"}, {}),
                                       command_permission("deny-message", {}, {"message"})},
                                      {"allow-message"}));

  CommandPermission default_urls = command_permission("allow-default-urls", {}, {});
  default_urls.scope_allow =
      std::vector<Json>{Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}},
                        Json{{"url", "http://*"}}, Json{{"url", "https://*"}}};
  table.emplace("opener", manifest_of({command_permission("allow-open-url", {"open_url"}, {}),
                                       command_permission("deny-open-url", {}, {"open_url"}),
                                       std::move(default_urls)},
                                      {"allow-open-url", "allow-default-urls"}));
  return table;
}

PageCapability start_page_capability(std::string identifier) {
  PageCapability capability;
  capability.identifier = std::move(identifier);
  return capability;
}

Result<void> resolve_capability(AccessControl& acl, const PageCapability& capability) {
  std::vector<Origin> origins;
  if (capability.remote_urls) {
    for (const auto& pattern : *capability.remote_urls) {
      auto origin = origin_of_pattern(pattern);
      if (!origin)
        return fail_with(origin.error());
      origins.push_back(std::move(*origin));
    }
  }

  // Resolve every permission before adding anything, so a refused grant leaves no trace.
  std::vector<std::pair<std::string, const CommandPermission*>> resolved;
  for (const auto& identifier : capability.permissions) {
    const auto colon = identifier.find(':');
    const std::string manifest_name =
        colon == std::string::npos ? std::string(kAppManifestKey) : identifier.substr(0, colon);
    const std::string name = colon == std::string::npos ? identifier : identifier.substr(colon + 1);
    auto manifest = acl.table.find(manifest_name);
    if (manifest == acl.table.end())
      return fail("Permission " + identifier + " not found");
    auto permission = manifest->second.permissions.find(name);
    if (permission == manifest->second.permissions.end()) {
      return fail("Permission " + identifier + " not found");
    }
    // A facility's command is called as "plugin:NAME|COMMAND"; the application's plainly.
    const std::string prefix =
        colon == std::string::npos ? std::string() : "plugin:" + manifest_name + "|";
    resolved.emplace_back(prefix, &permission->second);
  }

  for (const auto& [prefix, permission] : resolved) {
    ResolvedGrant grant{capability.identifier,
                        permission->identifier,
                        capability.windows,
                        capability.webviews,
                        origins,
                        capability.local};
    for (const auto& command : permission->commands_allow) {
      acl.resolved.allowed_commands[prefix + command].push_back(grant);
    }
    for (const auto& command : permission->commands_deny) {
      acl.resolved.denied_commands[prefix + command].push_back(grant);
    }
  }
  return {};
}

Result<std::string> check_command_access(const AccessControl& acl, std::string_view command,
                                         const CallerIdentity& caller) {
  const bool app_command = !command.starts_with("plugin:");
  if (!acl.app_has_own_manifest && app_command && caller.local_page)
    return std::string();

  if (const auto* denied = grants_for(acl.resolved.denied_commands, command)) {
    if (std::any_of(denied->begin(), denied->end(),
                    [&](const ResolvedGrant& g) { return applies(g, caller); })) {
      return fail("Command " + std::string(command) + " not allowed by ACL");
    }
  }
  if (const auto* allowed = grants_for(acl.resolved.allowed_commands, command)) {
    for (const auto& grant : *allowed) {
      if (applies(grant, caller))
        return grant.permission;
    }
  }
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace shell
