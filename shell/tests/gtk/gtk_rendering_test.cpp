// The rendering mode on this machine: what the shell's EGL probe concludes, checked against
// the GL that GDK itself gets on the display, and what the shell makes of it for its windows.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "backend_harness.h"
#include "gtk/gtk_rendering_probe.h"
#include "loopback_server.h"
#include "rendering_mode.h"
#include "test_pages.h"

namespace shell::gtk::testing {
namespace {

// The GL_RENDERER of a context GDK makes on the display, or nothing when GDK has no GL.
std::optional<std::string> gdk_gl_renderer() {
  GError* error = nullptr;
  GdkGLContext* context = gdk_display_create_gl_context(gdk_display_get_default(), &error);
  if (!context) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::optional<std::string> renderer;
  if (gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
      renderer = text;
    gdk_gl_context_clear_current();
  }
  g_clear_error(&error);
  g_object_unref(context);
  return renderer;
}

std::optional<std::string> environment(const char* name) {
  const char* value = g_getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(Rendering, TheProbeAgreesWithTheGlGdkGetsOnTheDisplay) {
  BackendHarness harness;
  harness.drive([&] {
    const auto gdk_renderer = harness.on_main([] { return gdk_gl_renderer(); });
    const auto renderers = probe_gpu_renderers();
    // No GL at all composites nothing: that is software rendering too.
    const RenderingMode gdk_mode = !gdk_renderer || is_software_renderer(*gdk_renderer)
                                       ? RenderingMode::Software
                                       : RenderingMode::Accelerated;
    std::string listed;
    for (const auto& name : renderers.value_or(std::vector<std::string>{}))
      listed += " [" + name + "]";
    EXPECT_EQ(choose_rendering_mode(renderers), gdk_mode)
        << "GDK: " << gdk_renderer.value_or("no GL") << "; EGL's GPUs:" << listed;
  });
}

TEST(Rendering, WindowsAndWebViewsRenderTheWayTheMachineAllows) {
  LoopbackServer server;
  server.serve("/index.html", page("window.__SHELL__.invoke('ready');"));
  const bool software = choose_rendering_mode(probe_gpu_renderers()) == RenderingMode::Software;
  const auto choices = rendering_choices(
      software ? RenderingMode::Software : RenderingMode::Accelerated, environment);
  BackendHarness harness;
  harness.drive([&] {
    harness.open_window(harness.window_spec(server.origin() + "/index.html"));
    harness.wait_call("ready");
    harness.on_main([&] {
      GtkWindow* window = harness.window();
      auto* settings = webkit_web_view_get_settings(harness.web_view());
      EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings) ==
                    WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
                choices.disable_web_compositing);
      GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
      ASSERT_NE(renderer, nullptr);
      const std::string type = G_OBJECT_TYPE_NAME(renderer);
      if (software && environment("GSK_RENDERER").value_or("cairo") == "cairo") {
        EXPECT_EQ(type, "GskCairoRenderer");
      } else if (!software && !environment("GSK_RENDERER")) {
        EXPECT_NE(type, "GskCairoRenderer");
      }
    });
  });
}

}  // namespace
}  // namespace shell::gtk::testing
