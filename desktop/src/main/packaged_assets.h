// The program's compiled-in front end and default window icon. The definitions are generated at
// build time by tools/embed_assets from ui/ and desktop/icons/window_icon.rgba.
#pragma once

#include <cstdint>
#include <span>

#include "shell/assets.h"

namespace vorn {

// The packaged front end: "/index.html", "/desktop.css", "/icon.png", stored as raw Brotli
// streams.
shell::PackagedAssetTable packaged_asset_table();

// The default window icon: 32x32 RGBA pixels, 4,096 bytes of static data.
std::span<const std::uint8_t> window_icon_rgba();

}  // namespace vorn
