#include "rendering_mode.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace shell {
namespace {

bool contains_ignoring_case(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

}  // namespace

bool is_software_renderer(std::string_view gl_renderer) {
  // Mesa's rasterizers (llvmpipe, softpipe, the classic swrast "Software Rasterizer"), Google's
  // SwiftShader, and the software adapter of Mesa's D3D12 driver under WSL.
  static constexpr std::array<std::string_view, 6> kSoftware{"llvmpipe",    "softpipe",
                                                             "swrast",      "software rasterizer",
                                                             "swiftshader", "basic render driver"};
  return std::any_of(kSoftware.begin(), kSoftware.end(), [&](std::string_view word) {
    return contains_ignoring_case(gl_renderer, word);
  });
}

RenderingMode choose_rendering_mode(const std::optional<std::vector<std::string>>& renderers) {
  if (!renderers)
    return RenderingMode::Accelerated;
  const bool gpu = std::any_of(renderers->begin(), renderers->end(),
                               [](const std::string& name) { return !is_software_renderer(name); });
  return gpu ? RenderingMode::Accelerated : RenderingMode::Software;
}

RenderingChoices rendering_choices(
    RenderingMode mode, const std::function<std::optional<std::string>(const char*)>& environment) {
  RenderingChoices choices;
  if (mode != RenderingMode::Software)
    return choices;
  choices.disable_web_compositing = !environment("WEBKIT_DISABLE_COMPOSITING_MODE") &&
                                    !environment("WEBKIT_FORCE_COMPOSITING_MODE");
  choices.cairo_window_renderer = !environment("GSK_RENDERER");
  // GDK loads the GL driver when it opens the display, whichever renderer draws; with cairo
  // drawing that is start-up time and memory for nothing.
  choices.gl_free_windows = choices.cairo_window_renderer && !environment("GDK_DEBUG");
  return choices;
}

}  // namespace shell
