#include "main/packaged_assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/assets.h"

namespace vorn {
namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::uint32_t big_endian(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::uint32_t{bytes.at(at)} << 24 | std::uint32_t{bytes.at(at + 1)} << 16 |
         std::uint32_t{bytes.at(at + 2)} << 8 | std::uint32_t{bytes.at(at + 3)};
}

class PackagedAssetsTest : public ::testing::Test {
 protected:
  std::string asset(std::string_view key) const {
    const auto bytes = store_.get(key);
    EXPECT_TRUE(bytes.has_value()) << key;
    return bytes ? text_of(*bytes) : std::string();
  }

  const shell::AssetStore store_{packaged_asset_table()};
};

TEST_F(PackagedAssetsTest, TableHoldsTheThreeAssetsAndOnePageWithoutHashes) {
  const shell::PackagedAssetTable table = packaged_asset_table();
  ASSERT_EQ(table.assets.size(), 3u);
  EXPECT_EQ(table.assets[0].key, "/index.html");
  EXPECT_EQ(table.assets[1].key, "/desktop.css");
  EXPECT_EQ(table.assets[2].key, "/icon.png");
  EXPECT_TRUE(table.global_hashes.empty());
  ASSERT_EQ(table.page_hashes.size(), 1u);
  EXPECT_EQ(table.page_hashes[0].page_key, "/index.html");
  EXPECT_TRUE(table.page_hashes[0].hashes.empty());
}

TEST_F(PackagedAssetsTest, KeysAreMatchedExactly) {
  const struct {
    std::string_view key;
    bool found;
  } cases[] = {
      {"/index.html", true},  {"/desktop.css", true},
      {"/icon.png", true},    {"index.html", false},
      {"/", false},           {"", false},
      {"/Index.html", false}, {"/ui/index.html", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store_.get(c.key).has_value(), c.found) << c.key;
  }
}

TEST_F(PackagedAssetsTest, PageCarriesItsTextsInOrderWithoutScriptOrInlineStyle) {
  const std::string page = asset("/index.html");
  EXPECT_LT(page.size(), 1024u);
  // Each fragment must follow the previous one.
  const std::string_view in_order[] = {
      "<!doctype html>",
      "<html lang=\"en\">",
      "<meta charset=\"utf-8\">",
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">",
      "<title>Vorn Preview</title>",
      "<link rel=\"stylesheet\" href=\"desktop.css\">",
      "<main>",
      "<img src=\"icon.png\" alt=\"Vorn ghost\" width=\"96\" height=\"96\">",
      "<p class=\"eyebrow\">VORN \u00b7 DESKTOP PREVIEW</p>",
      "<h1>A little closer.<br>As soon as we're connected.</h1>",
      "<p>Start Vorn's local web app and API, then use <strong>View \u2192 Reload "
      "Vorn</strong>. The development app is at 127.0.0.1:5173.</p>",
      "<p class=\"note\">This preview shares the web interface. Native feature qualification "
      "and signing are still in progress.</p>",
      "</main>",
  };
  std::size_t from = 0;
  for (const std::string_view fragment : in_order) {
    const std::size_t at = page.find(fragment, from);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << fragment;
    from = at + fragment.size();
  }
  for (const std::string_view absent : {"<script", "style=", "<style"}) {
    EXPECT_EQ(page.find(absent), std::string::npos) << absent;
  }
}

TEST_F(PackagedAssetsTest, StyleSheetIsNineRulesOnOneLine) {
  const struct {
    std::string_view selector;
    std::string_view declarations;
  } rules[] = {
      {":root",
       "font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",sans-serif;color:#f8effb;"
       "background:#191125;color-scheme:dark"},
      {"*", "box-sizing:border-box"},
      {"body",
       "min-height:100vh;display:grid;place-items:center;margin:0;padding:48px;"
       "background:radial-gradient(ellipse at 10% 10%,#6e326633,transparent 70%)"},
      {"main", "max-width:600px;text-align:center"},
      {"img", "object-fit:contain"},
      {".eyebrow", "font-size:11px;letter-spacing:.15em;margin:24px;color:#dfaacc"},
      {"h1", "font-size:40px;letter-spacing:-.04em;line-height:1.2;font-weight:650"},
      {"p", "line-height:1.8;color:#c5b3d1"},
      {".note", "font-size:12px;margin-top:34px;color:#a090af"},
  };
  std::string expected;
  for (const auto& rule : rules) {
    expected.append(rule.selector).append("{").append(rule.declarations).append("}");
  }
  expected += "\n";

  const std::string sheet = asset("/desktop.css");
  EXPECT_EQ(sheet.size(), 586u);
  EXPECT_EQ(std::count(sheet.begin(), sheet.end(), '\n'), 1);
  EXPECT_EQ(sheet, expected);
}

TEST_F(PackagedAssetsTest, LogoIsA1254PixelRgbaPngWithOneImageDataChunk) {
  const std::string logo_text = asset("/icon.png");
  const std::vector<std::uint8_t> logo(logo_text.begin(), logo_text.end());
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  ASSERT_GT(logo.size(), 33u);
  ASSERT_TRUE(std::equal(std::begin(signature), std::end(signature), logo.begin()));
  ASSERT_EQ(text_of({logo.begin() + 12, logo.begin() + 16}), "IHDR");
  EXPECT_EQ(big_endian(logo, 16), 1254u);  // width
  EXPECT_EQ(big_endian(logo, 20), 1254u);  // height
  EXPECT_EQ(logo[24], 8);                  // bit depth
  EXPECT_EQ(logo[25], 6);                  // colour type: RGBA
  EXPECT_EQ(logo[28], 0);                  // not interlaced

  std::vector<std::string> chunks;
  for (std::size_t at = 8; at + 12 <= logo.size();) {
    const std::size_t length = big_endian(logo, at);
    chunks.push_back(text_of({logo.begin() + at + 4, logo.begin() + at + 8}));
    at += 12 + length;
  }
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.back(), "IEND");
  EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "IDAT"), 1);
}

TEST_F(PackagedAssetsTest, NoPageHasInlineSourceHashes) {
  for (const std::string_view key : {"/index.html", "/desktop.css", "/unknown.html"}) {
    EXPECT_TRUE(store_.page_hashes(key).empty()) << key;
  }
}

TEST(WindowIcon, IsA32PixelGhostOnATransparentGround) {
  const std::span<const std::uint8_t> icon = window_icon_rgba();
  ASSERT_EQ(icon.size(), 4096u);
  const auto alpha = [&](int x, int y) {
    return icon[static_cast<std::size_t>(y * 32 + x) * 4 + 3];
  };
  int transparent = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      transparent += alpha(x, y) == 0 ? 1 : 0;
    }
  }
  EXPECT_EQ(transparent, 395);
  for (const auto& [x, y] :
       {std::pair{0, 0}, std::pair{31, 0}, std::pair{0, 31}, std::pair{31, 31}}) {
    EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  }
  EXPECT_EQ(alpha(16, 16), 255);  // the figure's middle is opaque
}

}  // namespace
}  // namespace vorn
