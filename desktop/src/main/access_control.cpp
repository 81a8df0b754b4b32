// The compiled-in access-control block: the facilities' standard manifests beside the program's
// own manifest of its four commands. No grant is compiled in; the setup hook adds them.
#include "embedded_data.h"
#include "main/compiled_context.h"

namespace vorn {

shell::AccessControl access_control() {
  shell::AccessControl acl;
  acl.table = shell::standard_manifests();

  shell::PermissionManifest own;
  const shell::Json manifest = shell::Json::parse(kPermissionManifestJson);
  for (const auto& entry : manifest.at("permissions")) {
    shell::CommandPermission permission;
    permission.identifier = entry.at("identifier").get<std::string>();
    permission.commands_allow = entry.at("/commands/allow"_json_pointer);
    permission.commands_deny = entry.at("/commands/deny"_json_pointer);
    own.permissions.emplace(permission.identifier, std::move(permission));
  }
  acl.table.emplace(std::string(shell::kAppManifestKey), std::move(own));
  acl.app_has_own_manifest = true;
  return acl;
}

}  // namespace vorn
