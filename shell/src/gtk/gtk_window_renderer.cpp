#include "gtk/gtk_window_renderer.h"

#include <atomic>

namespace shell::gtk {
namespace {

std::atomic<bool> renderer_set_here{false};
std::atomic<bool> gl_disabled_here{false};

}  // namespace

void draw_windows_with_cairo(bool without_gl) {
  // The first variable set in the process leaves the environment block that other threads may be
  // reading in place (glibc copies it), and no thread of the shell reads this variable.
  g_setenv("GSK_RENDERER", "cairo", FALSE);
  renderer_set_here = true;
  if (without_gl) {
    g_setenv("GDK_DEBUG", "gl-disable", FALSE);
    gl_disabled_here = true;
  }
}

GRef<GAppLaunchContext> child_launch_context() {
  auto context = GRef<GAppLaunchContext>::adopt(g_app_launch_context_new());
  if (renderer_set_here)
    g_app_launch_context_unsetenv(context.get(), "GSK_RENDERER");
  if (gl_disabled_here)
    g_app_launch_context_unsetenv(context.get(), "GDK_DEBUG");
  return context;
}

}  // namespace shell::gtk
