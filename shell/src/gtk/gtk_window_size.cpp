#include "gtk/gtk_window_size.h"

#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <gdk/x11/gdkx.h>
#endif

#include <climits>
#include <memory>

#include "gtk/glib_ownership.h"
#include "window_fit.h"

namespace shell::gtk {
namespace {

// The work area of the monitor the window is on, in logical pixels: on X11 what the desktop's
// panels and docks leave free (_NET_WORKAREA; the whole monitor when no window manager says),
// elsewhere the whole monitor (a Wayland compositor keeps windows clear of its panels itself).
std::optional<GdkRectangle> work_area(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_surface(display, surface) : nullptr;
  GRef<GdkMonitor> first;
  if (!monitor) {
    first = GRef<GdkMonitor>::adopt(
        GDK_MONITOR(g_list_model_get_item(gdk_display_get_monitors(display), 0)));
    monitor = first.get();
  }
  if (!monitor)
    return std::nullopt;
  GdkRectangle area{};
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_MONITOR(monitor)) {
    gdk_x11_monitor_get_workarea(monitor, &area);
    return area;
  }
#endif
  gdk_monitor_get_geometry(monitor, &area);
  return area;
}

int natural_height(GtkWidget* widget) {
  int natural = 0;
  gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, -1, nullptr, &natural, nullptr, nullptr);
  return natural;
}

// The heights of what the window shows above its content: its menu bar, which the window's
// default size includes, and the title bar GTK draws when it decorates the window itself, which
// GTK adds to the default size.
struct Bars {
  int menu = 0;
  int title = 0;
};

Bars bars_of(GtkWindow* window, GtkWidget* content) {
  Bars bars;
  for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(window)); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (child == content || !gtk_widget_get_visible(child) || GTK_IS_NATIVE(child))
      continue;
    (GTK_IS_POPOVER_MENU_BAR(child) ? bars.menu : bars.title) += natural_height(child);
  }
  return bars;
}

struct SizeAsked {
  GtkWindow* window;
  GtkWidget* content;
  LogicalSize inner;
  std::optional<LogicalSize> min_inner;
};

// The window's size within its monitor's work area less `frame`, what a window manager draws
// around it.
WindowFit fit_window(const SizeAsked& asked, LogicalSize frame) {
  const Bars bars = bars_of(asked.window, asked.content);
  LogicalSize room{INT_MAX, INT_MAX};
  if (const auto area = work_area(asked.window)) {
    room = LogicalSize{area->width - frame.width,
                       area->height - frame.height - bars.menu - bars.title};
  }
  return fit_to_room(asked.inner, asked.min_inner, room);
}

void apply(const SizeAsked& asked, const WindowFit& fit) {
  // The window cannot shrink below what its content asks for.
  if (fit.min_inner)
    gtk_widget_set_size_request(asked.content, fit.min_inner->width, fit.min_inner->height);
  gtk_window_set_default_size(asked.window, fit.inner.width,
                              fit.inner.height + bars_of(asked.window, asked.content).menu);
}

#ifdef GDK_WINDOWING_X11
// A window manager frames the window outside of what GTK measures and tells how large its frame
// is (_NET_FRAME_EXTENTS) only once it takes the window on. It can move a window that is too
// large into the work area but cannot make it smaller than its minimum; so when the frame does
// not fit beside the window, the window is fitted again with the frame taken off. The window
// manager may still be settling the window's first size then: when the window's size changes
// and it still does not fit, the smaller size is asked for again, a few times at most, so that a
// window manager that keeps its own idea never meets a loop.
constexpr const char* kFrameWatch = "shell-frame-watch";

struct FrameWatch {
  SizeAsked asked;
  LogicalSize first_fit;  // the content's size before the frame was known
  GdkDisplay* display = nullptr;
  GRef<GdkSurface> surface;
  gulong property_handler = 0;
  gulong layout_handler = 0;
  std::optional<WindowFit> refit;
  int requests_left = 3;

  ~FrameWatch() {
    if (property_handler)
      g_signal_handler_disconnect(display, property_handler);
    if (layout_handler)
      g_signal_handler_disconnect(surface.get(), layout_handler);
  }
};

std::optional<LogicalSize> frame_size(GdkDisplay* display, GdkSurface* surface) {
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);  // the window may be gone already
  const int status =
      XGetWindowProperty(xdisplay, gdk_x11_surface_get_xid(surface),
                         gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS"), 0, 4,
                         False, XA_CARDINAL, &type, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
  if (status != Success || type != XA_CARDINAL || format != 32 || count != 4)
    return std::nullopt;
  // Left, right, top and bottom in device pixels; Xlib hands 32-bit items over as longs.
  const auto* extents = reinterpret_cast<const long*>(data);
  const long scale = gdk_surface_get_scale_factor(surface);
  const auto logical = [scale](long pixels) {
    return static_cast<int>((pixels + scale - 1) / scale);
  };
  return LogicalSize{logical(extents[0]) + logical(extents[1]),
                     logical(extents[2]) + logical(extents[3])};
}

// Asks for the refitted size from the main loop rather than from inside GDK's event or layout
// handling, where a resize would be taken for the one under way.
void apply_refit_soon(GtkWindow* window) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        auto* watch = static_cast<FrameWatch*>(g_object_get_data(G_OBJECT(data), kFrameWatch));
        if (watch && watch->refit)
          apply(watch->asked, *watch->refit);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(window), g_object_unref);
}

void on_layout(GdkSurface*, int width, int height, gpointer data) {
  auto& watch = *static_cast<FrameWatch*>(data);
  const Bars bars = bars_of(watch.asked.window, watch.asked.content);
  const bool fits = width <= watch.refit->inner.width &&
                    height <= watch.refit->inner.height + bars.menu + bars.title;
  if (fits || watch.requests_left == 0) {
    g_signal_handler_disconnect(watch.surface.get(), std::exchange(watch.layout_handler, 0));
    return;
  }
  --watch.requests_left;
  apply_refit_soon(watch.asked.window);
}

gboolean on_xevent(GdkX11Display* x11_display, gpointer xevent, gpointer data) {
  const auto* event = static_cast<const XEvent*>(xevent);
  auto& watch = *static_cast<FrameWatch*>(data);
  GdkDisplay* display = GDK_DISPLAY(x11_display);
  if (event->type != PropertyNotify || event->xproperty.state != PropertyNewValue ||
      event->xproperty.window != gdk_x11_surface_get_xid(watch.surface.get()) ||
      event->xproperty.atom !=
          gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS")) {
    return FALSE;
  }
  g_signal_handler_disconnect(display, std::exchange(watch.property_handler, 0));
  const auto frame = frame_size(display, watch.surface.get());
  if (!frame)
    return FALSE;
  // A frame that leaves the window room changes nothing: the window keeps its size.
  const WindowFit fit = fit_window(watch.asked, *frame);
  if (fit.inner == watch.first_fit)
    return FALSE;
  watch.refit = fit;
  watch.layout_handler =
      g_signal_connect(watch.surface.get(), "layout", G_CALLBACK(on_layout), &watch);
  apply_refit_soon(watch.asked.window);
  return FALSE;
}

void refit_when_framed(const SizeAsked& asked, LogicalSize first_fit) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(asked.window));
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(asked.window));
  if (!GDK_IS_X11_DISPLAY(display) || !surface)
    return;
  auto watch = std::make_unique<FrameWatch>(
      FrameWatch{asked, first_fit, display, GRef<GdkSurface>::retain(surface), 0, 0, {}});
  watch->property_handler = g_signal_connect(display, "xevent", G_CALLBACK(on_xevent), watch.get());
  g_object_set_data_full(G_OBJECT(asked.window), kFrameWatch, watch.release(),
                         [](gpointer data) { delete static_cast<FrameWatch*>(data); });
}
#endif

}  // namespace

void size_window_for_screen(GtkWindow* window, GtkWidget* content, LogicalSize inner,
                            std::optional<LogicalSize> min_inner) {
  const SizeAsked asked{window, content, inner, min_inner};
  const WindowFit fit = fit_window(asked, LogicalSize{0, 0});
  apply(asked, fit);
#ifdef GDK_WINDOWING_X11
  refit_when_framed(asked, fit.inner);
#endif
}

}  // namespace shell::gtk
