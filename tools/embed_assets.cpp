// Build-time tool: compresses the packaged front end with Brotli and writes a C++ source that
// holds it, together with the default window icon, as static data.
//
//   embed_assets OUTPUT.cpp WINDOW_ICON.rgba KEY=FILE...
//
// Each KEY=FILE pair becomes one entry of the asset table: KEY is the asset's path below the
// front-end folder ("/index.html"), FILE the file to store. The generated source defines the
// functions declared in desktop/src/main/packaged_assets.h.

#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kWindowIconBytes = 32 * 32 * 4;
constexpr std::size_t kBytesPerLine = 16;

struct Asset {
  std::string key;
  std::string path;
  std::vector<std::uint8_t> plain;
  std::vector<std::uint8_t> stored;
};

std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  if (in.bad()) {
    return std::nullopt;
  }
  return bytes;
}

// A raw Brotli stream at the highest quality: the data is compressed once, at build time, and
// decompressed on every read, so only the decoder's speed matters later.
std::optional<std::vector<std::uint8_t>> brotli_encode(const std::vector<std::uint8_t>& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) {
    size = plain.size() + 1024;
  }
  std::vector<std::uint8_t> stored(size);
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                            plain.size(), plain.data(), &size, stored.data()) != BROTLI_TRUE) {
    return std::nullopt;
  }
  stored.resize(size);
  return stored;
}

// Keys are written into a string literal as they are, so they are held to plain path characters.
bool valid_key(std::string_view key) {
  if (key.size() < 2 || key.front() != '/') {
    return false;
  }
  for (char c : key) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '.' || c == '-' || c == '_' || c == '@';
    if (!plain) {
      return false;
    }
  }
  return true;
}

void write_array(std::ostream& out, std::string_view name, const std::vector<std::uint8_t>& bytes) {
  out << "constexpr std::uint8_t " << name << "[" << bytes.size() << "] = {";
  char hex[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % kBytesPerLine == 0 ? "\n   " : "");
    std::snprintf(hex, sizeof hex, " 0x%02x,", bytes[i]);
    out << hex;
  }
  out << "\n};\n\n";
}

std::string generate(const std::vector<Asset>& assets, const std::vector<std::uint8_t>& icon) {
  std::ostringstream out;
  out << "// Generated at build time by tools/embed_assets; do not edit.\n"
         "#include \"main/packaged_assets.h\"\n\n"
         "#include <string_view>\n\n"
         "namespace vorn {\n"
         "namespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "// " << assets[i].key << ": " << assets[i].plain.size() << " bytes, stored in "
        << assets[i].stored.size() << ".\n";
    write_array(out, "kAsset" + std::to_string(i), assets[i].stored);
  }
  out << "// The default window icon: 32x32 pixels of 8-bit red, green, blue and alpha, rows top "
         "to bottom.\n";
  write_array(out, "kWindowIcon", icon);

  out << "constexpr shell::PackagedAsset kAssets[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "    {\"" << assets[i].key << "\", kAsset" << i << "},\n";
  }
  // The page has no inline script or style, so neither it nor any other page needs a hash.
  out << "};\n\n"
         "constexpr shell::PageHashes kPageHashes[] = {\n"
         "    {\"/index.html\", {}},\n"
         "};\n\n"
         "}  // namespace\n\n"
         "shell::PackagedAssetTable packaged_asset_table() {\n"
         "  return shell::PackagedAssetTable{kAssets, {}, kPageHashes};\n"
         "}\n\n"
         "std::span<const std::uint8_t> window_icon_rgba() { return kWindowIcon; }\n\n"
         "}  // namespace vorn\n";
  return out.str();
}

int fail(const std::string& message) {
  std::fprintf(stderr, "embed_assets: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    return fail("usage: embed_assets OUTPUT.cpp WINDOW_ICON.rgba KEY=FILE...");
  }
  const std::string output = argv[1];

  const auto icon = read_file(argv[2]);
  if (!icon) {
    return fail(std::string("cannot read ") + argv[2]);
  }
  if (icon->size() != kWindowIconBytes) {
    return fail(std::string(argv[2]) + " holds " + std::to_string(icon->size()) +
                " bytes, not the 4096 of 32x32 RGBA pixels");
  }

  std::vector<Asset> assets;
  for (int i = 3; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto equals = arg.find('=');
    if (equals == std::string_view::npos || !valid_key(arg.substr(0, equals))) {
      return fail("not a KEY=FILE pair with a key like /name.ext: " + std::string(arg));
    }
    Asset asset{std::string(arg.substr(0, equals)), std::string(arg.substr(equals + 1)), {}, {}};
    for (const Asset& earlier : assets) {
      if (earlier.key == asset.key) {
        return fail("key given twice: " + asset.key);
      }
    }
    auto plain = read_file(asset.path);
    if (!plain) {
      return fail("cannot read " + asset.path);
    }
    auto stored = brotli_encode(*plain);
    if (!stored) {
      return fail("cannot compress " + asset.path);
    }
    asset.plain = std::move(*plain);
    asset.stored = std::move(*stored);
    assets.push_back(std::move(asset));
  }

  const std::string source = generate(assets, *icon);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << source;
  out.close();
  if (!out) {
    std::remove(output.c_str());
    return fail("cannot write " + output);
  }
  return 0;
}
