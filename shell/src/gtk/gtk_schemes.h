// The shell's two URI schemes on a web context: packaged assets, and the command bridge through
// which page script calls native commands with `fetch`.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gtk/main_thread_queue.h"
#include "shell/backend.h"

namespace shell::gtk {

// What the schemes need from the backend. Used on the main thread only; the backend empties the
// functions when it goes, since the web context may outlive it.
struct SchemeHooks {
  std::shared_ptr<MainThreadQueue> main_queue;
  std::function<std::optional<AssetResponse>(const std::string& path)> asset;
  std::function<void(BridgeRequest)> bridge_request;
  // The label of a web view of the backend; empty for one it does not know.
  std::function<std::string(WebKitWebView*)> webview_label;
};

// Registers both schemes on the context, and marks them secure (so an https page may use them
// without mixed-content blocking) and CORS-enabled (so page script may fetch them).
void register_shell_schemes(WebKitWebContext* context, std::shared_ptr<SchemeHooks> hooks);

}  // namespace shell::gtk
