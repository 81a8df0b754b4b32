// Packaged assets: files of the packaged front end, stored as raw Brotli streams in the binary
// and decompressed on every read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

struct PackagedAsset {
  std::string_view key;  // the path below the front-end folder, beginning with "/"
  std::span<const std::uint8_t> brotli;
};

struct PageHashes {
  std::string_view page_key;
  std::span<const std::string_view> hashes;
};

// The static table the program compiles in; it refers to static data and owns nothing.
struct PackagedAssetTable {
  std::span<const PackagedAsset> assets;
  std::span<const std::string_view> global_hashes;
  std::span<const PageHashes> page_hashes;
};

// The shell's asset interface around one table.
class AssetStore {
 public:
  explicit AssetStore(PackagedAssetTable table) : table_(table) {}

  // The plain bytes of the asset with exactly this key; nothing for an unknown key or a stream
  // that does not decode completely.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // Every key with its stored (compressed) bytes.
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list() const;
  // The inline-source hashes that apply to the page: the global list, then the page's own.
  std::vector<std::string_view> page_hashes(std::string_view key) const;

 private:
  PackagedAssetTable table_;
};

// Decompresses a raw Brotli stream; nothing when it is truncated or malformed.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace shell
