#include "media_controls/media_permissions.h"

#include "build_config.h"
#include "main/app_origin.h"

namespace vorn {

void media_permissions(shell::CommandCall call) {
  // The word is read and checked, and has no further effect.
  if (auto operation = shell::read_word_argument(call, "operation", kMediaOperations); !operation) {
    call.reply.reject(operation.error().message);
    return;
  }
  auto app_url = parse_app_origin(APP_ORIGIN);
  if (!app_url) {
    call.reply.reject(app_url.error().message);
    return;
  }
  if (is_main_webview_on_origin(call.webview, *app_url)) {
    call.reply.reject("Use your operating system's microphone and camera settings");
  } else {
    call.reply.reject("Media settings are unavailable for this page");
  }
}

}  // namespace vorn
