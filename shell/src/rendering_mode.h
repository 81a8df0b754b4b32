// Which way the web views render, from what the machine's GL says about itself.
//
// Compositing web content with GL pays off on a GPU. On a software rasterizer (Mesa's llvmpipe
// and the like) the same GL work runs on the CPU, costs far more memory (the rasterizer's
// buffers and threads in every process that composites) and gains nothing over drawing with the
// CPU directly, so there the shell renders without GL compositing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

enum class RenderingMode {
  Accelerated,  // the engine's default: GL compositing
  Software,     // no GL compositing; GTK draws with cairo
};

// True for the GL_RENDERER text of a rasterizer that runs on the CPU.
bool is_software_renderer(std::string_view gl_renderer);

// `renderers`: the GL_RENDERER texts of the machine's GPU devices, or nothing when the machine
// could not be asked (then the engine keeps its default).
RenderingMode choose_rendering_mode(const std::optional<std::vector<std::string>>& renderers);

// What the shell changes for a mode. The engine's and GTK's documented environment variables
// stay in charge: while one is set, the shell leaves that part alone.
struct RenderingChoices {
  bool disable_web_compositing = false;  // the web views' hardware-acceleration policy "never"
  bool cairo_window_renderer = false;    // GTK's windows drawn with cairo
  bool gl_free_windows = false;          // ... and GDK opening no GL at all
};
RenderingChoices rendering_choices(
    RenderingMode mode, const std::function<std::optional<std::string>(const char*)>& environment);

}  // namespace shell
