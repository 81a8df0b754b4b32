#include "gtk/gtk_rendering_probe.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstring>

namespace shell::gtk {
namespace {

bool has_word(const char* list, const char* word) {
  if (!list)
    return false;
  const std::size_t length = std::strlen(word);
  for (const char* at = std::strstr(list, word); at; at = std::strstr(at + 1, word)) {
    const bool starts = at == list || at[-1] == ' ';
    const bool ends = at[length] == '\0' || at[length] == ' ';
    if (starts && ends)
      return true;
  }
  return false;
}

// The renderer of a GLES context on the device, made without a surface or a config.
std::optional<std::string> renderer_of(EGLDeviceEXT device) {
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
    return std::nullopt;
  std::optional<std::string> renderer;
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  if (has_word(extensions, "EGL_KHR_surfaceless_context") &&
      has_word(extensions, "EGL_KHR_no_config_context") && eglBindAPI(EGL_OPENGL_ES_API)) {
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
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
  eglReleaseThread();
  return renderer;
}

}  // namespace

std::optional<std::vector<std::string>> probe_gpu_renderers() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!has_word(client, "EGL_EXT_device_enumeration") ||
      !has_word(client, "EGL_EXT_platform_device")) {
    return std::nullopt;
  }
  EGLint count = 0;
  if (!eglQueryDevicesEXT(0, nullptr, &count) || count <= 0)
    return std::nullopt;
  std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
  if (!eglQueryDevicesEXT(count, devices.data(), &count))
    return std::nullopt;
  devices.resize(static_cast<std::size_t>(count));

  std::vector<std::string> renderers;
  for (EGLDeviceEXT device : devices) {
    const char* extensions = eglQueryDeviceStringEXT(device, EGL_EXTENSIONS);
    // The software device is always listed; only devices with a DRM node can be GPUs.
    if (has_word(extensions, "EGL_MESA_device_software") ||
        !has_word(extensions, "EGL_EXT_device_drm"))
      continue;
    auto renderer = renderer_of(device);
    if (!renderer)
      return std::nullopt;  // a GPU that could not be asked: leave the engine its default
    renderers.push_back(std::move(*renderer));
  }
  return renderers;
}

}  // namespace shell::gtk
