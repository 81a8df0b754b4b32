// Starts GTK the way the program's first instance does, by claiming the instance, and prints
// whether GDK then offers GL: "gl" or "no-gl". Exit status 2 when it did not become the first
// instance.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "shell/backend.h"

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  const std::string app_id = argv[1];
  auto backend = shell::make_gtk_backend(app_id, {"vorn-rendering"});
  auto primary = backend->claim_primary_instance(app_id);
  if (!primary.ok() || !*primary)
    return 2;
  GError* error = nullptr;
  const bool gl = gdk_display_prepare_gl(gdk_display_get_default(), &error);
  g_clear_error(&error);
  std::puts(gl ? "gl" : "no-gl");
  return 0;
}
