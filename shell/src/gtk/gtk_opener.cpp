#include "gtk/gtk_opener.h"

#include <gio/gio.h>

#include "gtk/glib_ownership.h"
#include "gtk/gtk_window_renderer.h"

namespace shell::gtk {

Result<void> launch_default_handler(const std::string& address) {
  GErrorOut error;
  if (g_app_info_launch_default_for_uri(address.c_str(), child_launch_context().get(), error.out()))
    return {};
  return fail("no handler opened " + address + ": " + error.message("unknown error"));
}

}  // namespace shell::gtk
