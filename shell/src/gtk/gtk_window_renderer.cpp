#include "gtk/gtk_window_renderer.h"

#include <array>
#include <atomic>

namespace shell::gtk {
namespace {

struct SetHere {
  const char* name;
  std::atomic<bool> set{false};
};
std::array<SetHere, 3> set_here{
    {{"WEBKIT_DISABLE_COMPOSITING_MODE"}, {"GSK_RENDERER"}, {"GDK_DEBUG"}}};

void set_variable(SetHere& variable, const char* value) {
  // The first variable set in the process leaves the environment block that other threads may be
  // reading in place (glibc copies it), and no thread of the shell reads these variables.
  g_setenv(variable.name, value, FALSE);
  variable.set = true;
}

}  // namespace

void apply_rendering_choices(const RenderingChoices& choices) {
  // Without it the engine still sets up GL for compositing in this process when its first web
  // context is made (on a software rasterizer a few hundred milliseconds of start-up), even
  // though every web view then paints without it.
  if (choices.disable_web_compositing)
    set_variable(set_here[0], "1");
  if (choices.cairo_window_renderer)
    set_variable(set_here[1], "cairo");
  if (choices.gl_free_windows)
    set_variable(set_here[2], "gl-disable");
}

GRef<GAppLaunchContext> child_launch_context() {
  auto context = GRef<GAppLaunchContext>::adopt(g_app_launch_context_new());
  for (const SetHere& variable : set_here) {
    if (variable.set)
      g_app_launch_context_unsetenv(context.get(), variable.name);
  }
  return context;
}

}  // namespace shell::gtk
