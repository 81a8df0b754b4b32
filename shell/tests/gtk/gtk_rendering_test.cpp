// The rendering mode on this machine: what the shell's EGL probe concludes, checked against
// the GL the window's display offers, and what the shell makes of it for its windows.
#include <gtest/gtest.h>

#include "backend_harness.h"
#include "gtk/gtk_rendering_probe.h"
#include "loopback_server.h"
#include "rendering_mode.h"
#include "test_pages.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the test framework's names.
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gdk/x11/gdkx.h>

namespace shell::gtk::testing {
namespace {

// The GL_RENDERER of a context on the X display's own EGL, or nothing when the display offers no
// GL. Asked of EGL directly, not of GDK: the shell may have told GDK to open no GL itself.
std::optional<std::string> display_gl_renderer() {
  GdkDisplay* gdk_display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(gdk_display))
    return std::nullopt;
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR,
                                                gdk_x11_display_get_xdisplay(gdk_display), nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
    return std::nullopt;
  std::optional<std::string> renderer;
  const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  if (eglBindAPI(EGL_OPENGL_ES_API)) {
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
          renderer = text;
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  return renderer;
}

std::optional<std::string> environment(const char* name) {
  const char* value = g_getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(Rendering, TheProbeAgreesWithTheGlOfTheDisplay) {
  BackendHarness harness;
  harness.drive([&] {
    const auto display_renderer = harness.on_main([] { return display_gl_renderer(); });
    const auto renderers = probe_gpu_renderers();
    // No GL at all composites nothing: that is software rendering too.
    const RenderingMode display_mode = !display_renderer || is_software_renderer(*display_renderer)
                                           ? RenderingMode::Software
                                           : RenderingMode::Accelerated;
    std::string listed;
    for (const auto& name : renderers.value_or(std::vector<std::string>{}))
      listed += " [" + name + "]";
    EXPECT_EQ(choose_rendering_mode(renderers), display_mode)
        << "the display: " << display_renderer.value_or("no GL") << "; EGL's GPUs:" << listed;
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
