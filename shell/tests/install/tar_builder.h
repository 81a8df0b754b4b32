// Makes tar archives in memory for the installer's tests, hostile ones included: absolute
// names, "..", links of every kind, devices, set-uid bits, sparse files.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace shell::updater::testing {

class TarBuilder {
 public:
  explicit TarBuilder(bool gzip = true);
  ~TarBuilder();
  TarBuilder(const TarBuilder&) = delete;
  TarBuilder& operator=(const TarBuilder&) = delete;

  TarBuilder& dir(const std::string& path, int mode = 0755);
  TarBuilder& file(const std::string& path, std::string_view content, int mode = 0644);
  TarBuilder& symlink(const std::string& path, const std::string& target);
  TarBuilder& hardlink(const std::string& path, const std::string& target);
  // A character or block device, a FIFO or a socket (AE_IFCHR, AE_IFBLK, AE_IFIFO, AE_IFSOCK).
  TarBuilder& special(const std::string& path, unsigned type);
  // A sparse file of the given size holding one block of data.
  TarBuilder& sparse(const std::string& path, std::int64_t size);

  // The finished archive.
  std::string finish();

 private:
  void add(archive_entry* entry, std::string_view data = {});
  archive* writer_;
  std::string bytes_;
};

// The bytes in pieces of `size`, as a download delivers them.
std::vector<std::string_view> chunked(const std::string& bytes, std::size_t size = 997);

}  // namespace shell::updater::testing
