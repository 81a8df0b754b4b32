// What the backend keeps about one of its windows and the web view inside it.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <optional>
#include <string>

#include "gtk/glib_ownership.h"
#include "shell/backend.h"

namespace shell::gtk {

struct WindowEntry {
  std::string window_label;
  std::string webview_label;
  GtkWindow* window = nullptr;    // owned by GTK's list of toplevels until destroyed
  WebKitWebView* view = nullptr;  // in the window; kept alive by `view_reference`
  // The window lets go of its child while it is destroyed; this reference keeps the view (and so
  // the handlers that point at this entry) until the entry itself goes.
  GRef<WebKitWebView> view_reference;
  WebviewCallbacks callbacks;
  // A new-window request the shell allowed in the policy decision, which the engine follows up
  // with its "create" signal; that signal then needs no second answer.
  std::optional<std::string> allowed_new_window;
};

}  // namespace shell::gtk
