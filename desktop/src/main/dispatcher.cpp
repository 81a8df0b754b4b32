#include "main/dispatcher.h"

#include "desktop_update/desktop_update.h"
#include "main/device_vault.h"
#include "media_controls/media_permissions.h"
#include "shell/app.h"
#include "staff_login/staff_login.h"

namespace vorn {

bool invoke_dispatcher(shell::CommandCall call) {
  shell::App& app = *call.app;
  // std::string's equality compares the length first, then the bytes.
  if (call.name == "staff_login") {
    app.runtime().spawn([call = std::move(call)]() mutable {
      staff_login(std::move(call), http_staff_transport());
    });
    return true;
  }
  if (call.name == "device_vault") {
    device_vault(app, std::move(call));
    return true;
  }
  if (call.name == "desktop_update") {
    app.runtime().spawn([call = std::move(call)]() mutable { desktop_update(std::move(call)); });
    return true;
  }
  if (call.name == "media_permissions") {
    app.runtime().spawn([call = std::move(call)]() mutable { media_permissions(std::move(call)); });
    return true;
  }
  return false;
}

}  // namespace vorn
