// The rendering mode on this machine: what the shell's EGL probe concludes, checked against
// the GL the window's display offers, and what the shell makes of it for its windows.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "backend_harness.h"
#include "gtk/glib_ownership.h"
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

// The environment this test process was started with: the backends of earlier tests have set
// variables of their own since.
std::vector<std::string> initial_environment() {
  std::ifstream file("/proc/self/environ", std::ios::binary);
  const std::string block((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> entries;
  for (std::size_t start = 0; start < block.size();) {
    const std::size_t end = block.find('\0', start);
    entries.push_back(block.substr(start, end - start));
    start = end == std::string::npos ? block.size() : end + 1;
  }
  return entries;
}

std::optional<std::string> environment(const char* name) {
  const std::string prefix = std::string(name) + "=";
  for (const auto& entry : initial_environment()) {
    if (entry.starts_with(prefix))
      return entry.substr(prefix.size());
  }
  return std::nullopt;
}

// The first instance starts GTK when it claims the instance, long before the event loop runs:
// the rendering decision must be in place by then, or GDK has loaded GL on opening the display.
TEST(Rendering, GtkStartsWithTheRenderingDecisionInPlace) {
  const auto choices = rendering_choices(choose_rendering_mode(probe_gpu_renderers()), environment);
  if (!choices.gl_free_windows)
    GTEST_SKIP() << "GTK keeps GL here (a GPU, or the user's GSK_RENDERER or GDK_DEBUG)";

  auto initial = initial_environment();
  std::vector<char*> env;
  for (auto& entry : initial)
    env.push_back(entry.data());
  env.push_back(nullptr);
  std::string app_id = "org.vorn.ShellGtkTest.rendering.p" + std::to_string(::getpid());
  std::string program = SHELL_RENDERING_START;
  char* argv[] = {program.data(), app_id.data(), nullptr};
  gchar* out = nullptr;
  int wait_status = -1;
  GErrorOut error;
  ASSERT_TRUE(g_spawn_sync(nullptr, argv, env.data(), G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                           nullptr, &wait_status, error.out()))
      << error.message();
  GUnique<gchar> output(out);
  ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << wait_status;
  EXPECT_STREQ(output.get(), "no-gl\n");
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
