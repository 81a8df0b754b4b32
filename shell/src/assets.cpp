#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <new>

namespace shell {

namespace {

// The decompressor is fed and drained in bounded pieces, so a read never needs more working
// memory than the decoder's own window beside the result.
constexpr std::size_t kPiece = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) {
    throw std::bad_alloc();
  }
  std::vector<std::uint8_t> plain;
  plain.reserve(stream.size());
  std::array<std::uint8_t, kPiece> piece;
  std::size_t consumed = 0;
  for (;;) {
    const std::size_t offered = std::min(kPiece, stream.size() - consumed);
    std::size_t available_in = offered;
    const std::uint8_t* next_in = stream.data() + consumed;
    std::size_t available_out = piece.size();
    std::uint8_t* next_out = piece.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    consumed += offered - available_in;
    plain.insert(plain.end(), piece.data(), next_out);

    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // A stored asset is exactly one stream; bytes after its end mean it is not what was
        // stored.
        if (consumed != stream.size()) {
          return std::nullopt;
        }
        return plain;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == stream.size()) {
          return std::nullopt;  // the stream ends early
        }
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

std::optional<std::vector<std::uint8_t>> AssetStore::get(std::string_view key) const {
  const auto found = std::find_if(table_.assets.begin(), table_.assets.end(),
                                  [key](const PackagedAsset& asset) { return asset.key == key; });
  if (found == table_.assets.end()) {
    return std::nullopt;
  }
  // Every read decompresses anew: the table keeps no plain copies.
  return brotli_decode(found->brotli);
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> AssetStore::list() const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries;
  entries.reserve(table_.assets.size());
  for (const PackagedAsset& asset : table_.assets) {
    entries.emplace_back(asset.key, asset.brotli);
  }
  return entries;
}

std::vector<std::string_view> AssetStore::page_hashes(std::string_view key) const {
  std::vector<std::string_view> hashes(table_.global_hashes.begin(), table_.global_hashes.end());
  const auto page = std::find_if(table_.page_hashes.begin(), table_.page_hashes.end(),
                                 [key](const PageHashes& entry) { return entry.page_key == key; });
  if (page != table_.page_hashes.end()) {
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  }
  return hashes;
}

}  // namespace shell
