#include "desktop_update/updates.h"

#include "shell/json.h"

namespace vorn {

std::string snapshot_json(const UpdateSnapshot& snapshot) {
  // An ordered object: the page reads the members in the order of the record.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["phase"] = snapshot.phase;
  json["currentVersion"] = snapshot.current_version;
  json["version"] = snapshot.version ? nlohmann::ordered_json(*snapshot.version) : nullptr;
  json["downloaded"] = snapshot.downloaded;
  json["total"] = snapshot.total ? nlohmann::ordered_json(*snapshot.total) : nullptr;
  json["message"] = snapshot.message ? nlohmann::ordered_json(*snapshot.message) : nullptr;
  return json.dump();
}

shell::Result<UpdatesLock> map_update_state_lock_error(std::optional<UpdatesLock> attempt) {
  if (!attempt)
    return shell::fail(std::string(kUpdateStateUnavailable));
  return std::move(*attempt);
}

}  // namespace vorn
