// The setup hook: puts every run-time piece in place when the event loop starts.
#pragma once

#include "shell/app.h"

namespace vorn {

struct SetupCapture {
  shell::Url app_url;
  // When set, the page is granted nothing and the main window starts hidden with web storage
  // that does not outlast the process. Always false in this program.
  bool ephemeral_start = false;
};

shell::Result<void> setup_app(SetupCapture capture, shell::App& app);

}  // namespace vorn
