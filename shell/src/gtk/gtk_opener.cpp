#include "gtk/gtk_opener.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "descriptor_limit.h"
#include "gtk/glib_ownership.h"
#include "gtk/gtk_window_renderer.h"

namespace shell::gtk {
namespace {

// The application GIO would open the address with: the handler of its scheme, else of what GIO
// makes of it as a file; null when there is none.
GRef<GAppInfo> default_handler(const std::string& address) {
  GUnique<gchar> scheme(g_uri_parse_scheme(address.c_str()));
  if (scheme && *scheme.get() != '\0') {
    if (auto handler = GRef<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme(scheme.get())))
      return handler;
  }
  auto file = GRef<GFile>::adopt(g_file_new_for_uri(address.c_str()));
  return GRef<GAppInfo>::adopt(g_file_query_default_handler(file.get(), nullptr, nullptr));
}

}  // namespace

Result<void> launch_default_handler(const std::string& address) {
  auto context = child_launch_context();
  GErrorOut error;
  auto handler = default_handler(address);
  bool launched = false;
  if (handler && G_IS_DESKTOP_APP_INFO(handler.get())) {
    // Started as GIO starts it, but with the descriptor limit this program was started with.
    GList uris{const_cast<char*>(address.c_str()), nullptr, nullptr};
    launched = g_desktop_app_info_launch_uris_as_manager(
        G_DESKTOP_APP_INFO(handler.get()), &uris, context.get(), G_SPAWN_SEARCH_PATH,
        [](gpointer) { restore_start_descriptor_limit(); }, nullptr, nullptr, nullptr, error.out());
  } else {
    // No application of this desktop's to start (in a sandbox, the portal opens it): GIO's way.
    launched = g_app_info_launch_default_for_uri(address.c_str(), context.get(), error.out());
  }
  if (launched)
    return {};
  return fail("no handler opened " + address + ": " + error.message("unknown error"));
}

}  // namespace shell::gtk
