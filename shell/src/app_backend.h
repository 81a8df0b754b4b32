// The platform backend behind an application, for the shell's own facilities (single instance,
// URL-scheme delivery, the opener, the updater's restart). The program never reaches it: this
// header is not on its include path.
#pragma once

#include "shell/app.h"
#include "shell/backend.h"

namespace shell {

struct AppBackendAccess {
  static Backend& of(App& app) { return *app.backend_; }
};

inline Backend& backend_of(App& app) {
  return AppBackendAccess::of(app);
}

}  // namespace shell
