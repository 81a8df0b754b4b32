/*
 * Builds tar archives in memory with libarchive: the constructor opens a writer whose output
 * callback appends every block to `bytes_`, each public method fills an entry through `make_entry`
 * and hands it to `add`, and `finish` closes the writer and moves the accumulated bytes out.
 * Entries must all be added before `finish`, since closing writes the end-of-archive records and
 * the gzip trailer. `chunked` returns views into the caller's string, so that string must outlive
 * the pieces.
 */
#include "tar_builder.h"

#include <stdexcept>

namespace shell::updater::testing {
namespace {

// libarchive's write callback: `data` is the address of `bytes_`, and returning `size` reports the
// whole block as written so libarchive never retries or fails the write.
la_ssize_t append(archive*, void* data, const void* buffer, std::size_t size) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
  return static_cast<la_ssize_t>(size);
}

archive_entry* make_entry(const std::string& path, unsigned type, int mode) {
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, path.c_str());
  archive_entry_set_filetype(entry, type);
  archive_entry_set_perm(entry, static_cast<mode_t>(mode));
  // A fixed modification time keeps entry headers independent of when the test runs.
  archive_entry_set_mtime(entry, 1700000000, 0);
  return entry;
}

}  // namespace

TarBuilder::TarBuilder(bool gzip) : writer_(archive_write_new()) {
  archive_write_set_format_pax_restricted(writer_);
  if (gzip)
    archive_write_add_filter_gzip(writer_);
  // With one byte as the last block's size, the output ends right after the final record instead
  // of being padded out to a full block.
  archive_write_set_bytes_in_last_block(writer_, 1);
  // `&bytes_` becomes the callback's client data; copying is deleted, which keeps that pointer
  // tied to this object.
  if (archive_write_open(writer_, &bytes_, nullptr, append, nullptr) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(writer_));
}

TarBuilder::~TarBuilder() {
  archive_write_free(writer_);
}

void TarBuilder::add(archive_entry* entry, std::string_view data) {
  if (archive_write_header(writer_, entry) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(writer_));
  // Directories, symlinks, hard links and special files carry no data, so only a non-empty view is
  // written.
  if (!data.empty())
    archive_write_data(writer_, data.data(), data.size());
  archive_entry_free(entry);
}

TarBuilder& TarBuilder::dir(const std::string& path, int mode) {
  add(make_entry(path, AE_IFDIR, mode));
  return *this;
}

TarBuilder& TarBuilder::file(const std::string& path, std::string_view content, int mode) {
  archive_entry* entry = make_entry(path, AE_IFREG, mode);
  archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
  add(entry, content);
  return *this;
}

TarBuilder& TarBuilder::symlink(const std::string& path, const std::string& target) {
  archive_entry* entry = make_entry(path, AE_IFLNK, 0777);
  archive_entry_set_symlink(entry, target.c_str());
  add(entry);
  return *this;
}

// A hard link is a regular-file entry naming its target with size 0, so it carries no bytes of its
// own.
TarBuilder& TarBuilder::hardlink(const std::string& path, const std::string& target) {
  archive_entry* entry = make_entry(path, AE_IFREG, 0644);
  archive_entry_set_hardlink(entry, target.c_str());
  archive_entry_set_size(entry, 0);
  add(entry);
  return *this;
}

TarBuilder& TarBuilder::special(const std::string& path, unsigned type) {
  archive_entry* entry = make_entry(path, type, 0644);
  // The same device numbers are set whatever `type` is.
  archive_entry_set_rdevmajor(entry, 1);
  archive_entry_set_rdevminor(entry, 3);
  add(entry);
  return *this;
}

// The entry declares `size` bytes but maps only the first 4096 as data, so the rest is a hole;
// sparse("f", 1 << 30) declares 1 GiB while the archive carries 4096 'x' bytes.
TarBuilder& TarBuilder::sparse(const std::string& path, std::int64_t size) {
  archive_entry* entry = make_entry(path, AE_IFREG, 0644);
  archive_entry_set_size(entry, size);
  archive_entry_sparse_add_entry(entry, 0, 4096);
  add(entry, std::string(4096, 'x'));
  return *this;
}

std::string TarBuilder::finish() {
  archive_write_close(writer_);
  return std::move(bytes_);
}

// Each piece is a view of `bytes`, and the last may be shorter: 10 bytes with size 4 give pieces
// of 4, 4 and 2, and an empty string gives no pieces.
std::vector<std::string_view> chunked(const std::string& bytes, std::size_t size) {
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < bytes.size(); at += size)
    pieces.push_back(std::string_view(bytes).substr(at, size));
  return pieces;
}

}  // namespace shell::updater::testing
