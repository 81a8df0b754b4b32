#include "gtk/gtk_opener.h"

#include <gio/gio.h>

#include "gtk/gobject_ref.h"
#include "gtk/gtk_window_renderer.h"

namespace shell::gtk {

Result<void> launch_default_handler(const std::string& address) {
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(address.c_str(), child_launch_context().get(), &raw_error))
    return {};
  GErrorPtr error(raw_error);
  return fail("no handler opened " + address + ": " + (error ? error->message : "unknown error"));
}

}  // namespace shell::gtk
