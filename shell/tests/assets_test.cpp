#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace shell {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes compress(const Bytes& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  Bytes stream(size);
  EXPECT_EQ(
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                            plain.size(), plain.data(), &size, stream.data()),
      BROTLI_TRUE);
  stream.resize(size);
  return stream;
}

// Bytes that do not compress, so that the stream itself is many input pieces long.
Bytes noise(std::size_t size) {
  Bytes out(size);
  std::uint32_t state = 0x9e3779b9u;
  for (auto& byte : out) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return out;
}

// A text that compresses well, so that a short stream gives many output pieces.
Bytes repetitive(std::size_t size) {
  Bytes out;
  while (out.size() < size) {
    const std::string line = "line " + std::to_string(out.size() % 97) + " of the page\n";
    out.insert(out.end(), line.begin(), line.end());
  }
  out.resize(size);
  return out;
}

struct DecodeCase {
  const char* name;
  Bytes plain;
};

TEST(BrotliDecode, GivesBackWhatWasCompressed) {
  const DecodeCase cases[] = {
      {"empty", {}},
      {"short text", bytes_of("<!doctype html>\n")},
      {"exactly one piece", repetitive(4096)},
      {"many output pieces", repetitive(200'000)},
      {"many input pieces", noise(20'000)},
  };
  for (const auto& c : cases) {
    const Bytes stream = compress(c.plain);
    EXPECT_EQ(brotli_decode(stream), c.plain) << c.name;
  }
}

TEST(BrotliDecode, GivesNothingForATruncatedStream) {
  for (const Bytes& plain : {bytes_of("a little closer"), repetitive(50'000), noise(20'000)}) {
    const Bytes stream = compress(plain);
    for (const std::size_t kept :
         {std::size_t{0}, std::size_t{1}, stream.size() / 2, stream.size() - 1}) {
      const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(kept));
      EXPECT_EQ(brotli_decode(cut), std::nullopt)
          << "plain " << plain.size() << " bytes, kept " << kept << " of " << stream.size();
    }
  }
}

TEST(BrotliDecode, GivesNothingForBytesThatAreNoStream) {
  Bytes trailing = compress(bytes_of("body"));
  trailing.push_back(0x00);
  Bytes damaged = compress(repetitive(10'000));
  for (std::size_t i = 4; i < damaged.size(); i += 7) {
    damaged[i] ^= 0xa5;
  }
  const DecodeCase cases[] = {
      {"plain text", bytes_of("<!doctype html><html lang=\"en\"></html>")},
      {"PNG signature", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}},
      {"all ones", Bytes(64, 0xff)},
      {"bytes after the end", trailing},
      {"damaged stream", damaged},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(brotli_decode(c.plain), std::nullopt) << c.name;
  }
}

class AssetStoreTest : public ::testing::Test {
 protected:
  const Bytes page_ = bytes_of("<p>page</p>\n");
  const Bytes sheet_ = bytes_of("p{color:#fff}\n");
  const Bytes page_stream_ = compress(page_);
  const Bytes sheet_stream_ = compress(sheet_);
  const Bytes broken_stream_ = Bytes(page_stream_.begin(), page_stream_.end() - 1);
  const PackagedAsset assets_[3] = {
      {"/index.html", page_stream_},
      {"/css/site.css", sheet_stream_},
      {"/broken.txt", broken_stream_},
  };
  static constexpr std::string_view kGlobal[] = {"'sha256-global'"};
  static constexpr std::string_view kPage[] = {"'sha256-one'", "'sha256-two'"};
  const PageHashes pages_[1] = {{"/index.html", kPage}};
  const AssetStore store_{PackagedAssetTable{assets_, kGlobal, pages_}};
};

TEST_F(AssetStoreTest, GetsAnAssetOnlyByItsExactKey) {
  const struct {
    std::string_view key;
    std::optional<Bytes> expected;
  } cases[] = {
      {"/index.html", page_},
      {"/css/site.css", sheet_},
      {"index.html", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"/INDEX.HTML", std::nullopt},
      {"/index.html/", std::nullopt},
      {"//index.html", std::nullopt},
      {"/css/../index.html", std::nullopt},
      {"/css%2Fsite.css", std::nullopt},
      {std::string_view("/index.html\0", 12), std::nullopt},
      {"/broken.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store_.get(c.key), c.expected) << c.key;
  }
}

TEST_F(AssetStoreTest, ListsEveryKeyWithItsStoredBytes) {
  const auto entries = store_.list();
  ASSERT_EQ(entries.size(), 3u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].first, assets_[i].key);
    EXPECT_EQ(entries[i].second.data(), assets_[i].brotli.data());
    EXPECT_EQ(entries[i].second.size(), assets_[i].brotli.size());
  }
}

TEST_F(AssetStoreTest, PageHashesAreTheGlobalListThenThePagesOwn) {
  using Hashes = std::vector<std::string_view>;
  const struct {
    std::string_view key;
    Hashes expected;
  } cases[] = {
      {"/index.html", {"'sha256-global'", "'sha256-one'", "'sha256-two'"}},
      {"/css/site.css", {"'sha256-global'"}},
      {"index.html", {"'sha256-global'"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store_.page_hashes(c.key), c.expected) << c.key;
  }
}

}  // namespace
}  // namespace shell
