#include "gtk/gtk_window_icon.h"

#include "gtk/glib_ownership.h"

namespace shell::gtk {
namespace {

constexpr int kIconSide = 32;
constexpr std::size_t kIconBytes = kIconSide * kIconSide * 4;

void apply_icon(GtkWidget* widget, gpointer data) {
  auto* texture = static_cast<GdkTexture*>(data);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
  if (!surface || !GDK_IS_TOPLEVEL(surface))
    return;
  GList icons{texture, nullptr, nullptr};
  gdk_toplevel_set_icon_list(GDK_TOPLEVEL(surface), &icons);
}

}  // namespace

void set_window_icon(GtkWindow* window, const std::vector<std::uint8_t>& rgba) {
  if (rgba.size() != kIconBytes)
    return;
  auto bytes = GRef<GBytes>::adopt(g_bytes_new(rgba.data(), rgba.size()));
  GdkTexture* texture =
      gdk_memory_texture_new(kIconSide, kIconSide, GDK_MEMORY_R8G8B8A8, bytes.get(), kIconSide * 4);
  // GTK sets the surface's icons from the theme while it realizes the window; ours come after.
  // The handler holds the texture's one reference until the window goes.
  g_signal_connect_data(window, "realize", G_CALLBACK(apply_icon), texture,
                        drop_released_ref_closure<GdkTexture>, G_CONNECT_AFTER);
  if (gtk_widget_get_realized(GTK_WIDGET(window)))
    apply_icon(GTK_WIDGET(window), texture);
}

}  // namespace shell::gtk
