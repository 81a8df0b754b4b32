/*
 * Table-driven tests for three functions: `is_software_renderer` classifies one renderer string,
 * `choose_rendering_mode` picks a mode from an optional list of renderer names, and
 * `rendering_choices` turns a mode plus an environment lookup into three flags. Each case streams
 * its input or name into the failure message, so a failing row is identified without a debugger.
 */
#include "rendering_mode.h"

#include <gtest/gtest.h>

#include <map>

namespace shell {
namespace {

TEST(RenderingMode, TellsSoftwareRasterizersFromGpus) {
  struct Case {
    const char* renderer;
    bool software;
  };
  for (const Case& c : {
           // Software rasterizers count in any letter case ("LLVMPIPE" too); names of real GPUs do
           // not, even when they mention the compiler toolkit or wrap another driver's name, and
           // an empty string is not software.
           Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
           Case{"softpipe", true},
           Case{"Software Rasterizer", true},
           Case{"Mesa X11 swrast", true},
           Case{"SwiftShader Device (Subzero) (0x0000C0DE)", true},
           Case{"Google SwiftShader", true},
           Case{"D3D12 (Microsoft Basic Render Driver)", true},
           Case{"LLVMPIPE", true},
           Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
           // The AMD driver names LLVM too; only llvmpipe is the rasterizer.
           Case{"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)",
                false},
           Case{"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
           Case{"virgl (Mesa Intel(R) Xe Graphics (TGL GT2))", false},
           Case{"", false},
       }) {
    EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
  }
}

TEST(RenderingMode, RendersInSoftwareOnlyWhenNoGpuAnswered) {
  using Renderers = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    Renderers renderers;
    RenderingMode mode;
  };
  // An unanswerable query stays accelerated, an empty device list or only software devices give
  // software, and a single real GPU among software devices is enough for acceleration.
  for (const Case& c : {
           Case{"the machine could not be asked", std::nullopt, RenderingMode::Accelerated},
           Case{"no GPU device", std::vector<std::string>{}, RenderingMode::Software},
           Case{"a display-only device on llvmpipe",
                std::vector<std::string>{"llvmpipe (LLVM 15.0.6, 256 bits)"},
                RenderingMode::Software},
           Case{"a GPU", std::vector<std::string>{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)"},
                RenderingMode::Accelerated},
           Case{"a GPU beside a software device",
                std::vector<std::string>{"llvmpipe (LLVM 15.0.6, 256 bits)",
                                         "AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6)"},
                RenderingMode::Accelerated},
       }) {
    EXPECT_EQ(choose_rendering_mode(c.renderers), c.mode) << c.name;
  }
}

TEST(RenderingMode, TheDocumentedVariablesKeepTheirSay) {
  struct Case {
    RenderingMode mode;
    std::map<std::string, std::string> environment;
    bool disable_web_compositing;
    bool cairo_window_renderer;
    bool gl_free_windows;
  };
  for (const Case& c : {
           // With no variables set, software mode turns on all three flags and accelerated mode
           // none. Any compositing variable that is set, whatever its value, clears only the
           // web-compositing flag; `GSK_RENDERER` clears the other two; `GDK_DEBUG` clears only
           // the GL-free one; and in accelerated mode a variable never turns a flag on.
           Case{RenderingMode::Software, {}, true, true, true},
           Case{RenderingMode::Accelerated, {}, false, false, false},
           // Set, even to "0", a variable hands its part back to the engine or to GTK.
           Case{RenderingMode::Software,
                {{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}},
                false,
                true,
                true},
           Case{RenderingMode::Software,
                {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}},
                false,
                true,
                true},
           // A renderer of the user's choosing may need GL.
           Case{RenderingMode::Software, {{"GSK_RENDERER", "ngl"}}, true, false, false},
           Case{RenderingMode::Software, {{"GDK_DEBUG", "events"}}, true, true, false},
           Case{RenderingMode::Accelerated, {{"GSK_RENDERER", "cairo"}}, false, false, false},
       }) {
    // The lookup gives `nullopt` for names absent from the case's map and the value otherwise, so
    // a variable set to "0" is distinct from one that is unset.
    const auto choices = rendering_choices(c.mode, [&](const char* name) {
      auto found = c.environment.find(name);
      return found == c.environment.end() ? std::nullopt
                                          : std::optional<std::string>(found->second);
    });
    EXPECT_EQ(choices.disable_web_compositing, c.disable_web_compositing);
    EXPECT_EQ(choices.cairo_window_renderer, c.cairo_window_renderer);
    EXPECT_EQ(choices.gl_free_windows, c.gl_free_windows);
  }
}

}  // namespace
}  // namespace shell
