/*
 * Checks and unpacks gzip-compressed tar packages that are held in memory as a span of chunks.
 * Both check_package and extract_here drive for_each_admitted_entry, in which one EntryRules
 * object admits each header in turn and maps its path to a path below the single ".app" directory.
 * check_package only skips each entry's data, while extract_here writes each admitted entry
 * through libarchive's disk writer under its rewritten name. unpack_package runs that extraction
 * on its own thread with the working directory set to the target, then resolves every written link
 * beneath the root and checks the executable. The chunks must outlive the reader, which hands out
 * pointers into them.
 */
#include "updater/install_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "updater/install_files.h"

namespace shell::updater {
namespace {

using ReadArchive = std::unique_ptr<archive, int (*)(archive*)>;
using WriteArchive = std::unique_ptr<archive, int (*)(archive*)>;

// libarchive may have no message to give, so a fixed text stands in for a null pointer.
std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

// libarchive reads the package piece by piece, straight from the chunks it arrived in.
struct ChunkFeed {
  // Only views are held: the strings they point into must stay alive until the reader is freed.
  std::span<const std::string_view> chunks;
  // Index of the next chunk to hand out; it only grows, so each chunk is given to libarchive once.
  std::size_t next = 0;
};

// Read callback for archive_read_open. Empty chunks are passed over because a return of 0 tells
// libarchive the stream has ended. For chunks of sizes 5, 0 and 3, the calls return 5, then 3,
// then 0.
la_ssize_t read_next_chunk(archive*, void* data, const void** buffer) {
  auto& feed = *static_cast<ChunkFeed*>(data);
  while (feed.next < feed.chunks.size() && feed.chunks[feed.next].empty())
    ++feed.next;
  if (feed.next == feed.chunks.size())
    return 0;
  const std::string_view chunk = feed.chunks[feed.next++];
  *buffer = chunk.data();
  return static_cast<la_ssize_t>(chunk.size());
}

// The feed is kept by address inside the reader, so it must not move or end before the reader is
// freed.
Result<ReadArchive> open_package(ChunkFeed& feed) {
  ReadArchive reader(archive_read_new(), archive_read_free);
  if (!reader)
    return fail("no memory for the archive reader");
  // Only what a package is: tar (ustar, pax, GNU) under gzip.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open(reader.get(), &feed, nullptr, read_next_chunk, nullptr) != ARCHIVE_OK)
    return fail("the package cannot be read: " + archive_text(reader.get()));
  return reader;
}

// Walks the whole filter chain that libarchive detected and reports whether gzip is among its
// filters.
bool is_gzip(archive* reader) {
  for (int i = 0; i < archive_filter_count(reader); ++i) {
    if (archive_filter_code(reader, i) == ARCHIVE_FILTER_GZIP)
      return true;
  }
  return false;
}

// Splits on '/' and drops empty and "." parts. For "./Foo.app//lib/", start runs past each slash,
// and the result is {"Foo.app", "lib"}. The condition start <= size lets a final part with no
// trailing slash be taken as well.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos)
      end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".")
      parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// Whether a link in the directory `link_dir` (components below the bundle's root) whose target
// is `target` names something inside the bundle, read as text: the kernel's own resolution is
// checked after extraction as well, since a link inside may lead through another one.
bool target_stays_inside(std::vector<std::string_view> link_dir, std::string_view target) {
  // An empty target, or one that starts at the root, can never be judged from inside the bundle.
  if (target.empty() || target.front() == '/')
    return false;
  for (std::size_t start = 0; start <= target.size();) {
    std::size_t end = target.find('/', start);
    if (end == std::string_view::npos)
      end = target.size();
    const std::string_view part = target.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".")
      continue;
    // Each ".." climbs one directory. For a link in "lib" with the target "../bin/tool", the stack
    // goes from {"lib"} to {} and then to {"bin", "tool"}, which is accepted. With "../../x", the
    // second ".." finds the stack empty, and the target is refused.
    if (part == "..") {
      if (link_dir.empty())
        return false;
      link_dir.pop_back();
    } else {
      link_dir.push_back(part);
    }
  }
  return true;
}

// The admission's verdict: what kind of thing to write, and where to write it below the staging
// root.
struct PlannedEntry {
  enum class Kind { skipped, bundle_root, directory, file, symlink };
  Kind kind = Kind::skipped;
  // For "Foo.app/Contents/bin" this holds "Contents/bin". It stays empty for skipped entries and
  // for the bundle root.
  std::string inner_path;  // below the ".app" directory
};

// The rules every entry of a package must pass, with the counts that bound the whole.
class EntryRules {
 public:
  explicit EntryRules(const UnpackLimits& limits) : limits_(limits) {}

  Result<PlannedEntry> admit(archive_entry* entry, std::uint64_t stream_bytes) {
    // The count is raised before it is compared, so the entry numbered max_entries + 1 is the
    // first one refused.
    if (++entries_ > limits_.max_entries)
      return fail("the package holds more than " + std::to_string(limits_.max_entries) +
                  " entries");
    // stream_bytes is the running count that the caller reads from archive_filter_bytes, so this
    // bounds the stream read so far rather than any single entry.
    if (stream_bytes > limits_.max_stream_bytes)
      return fail("the package unpacks to more than the limit");
    const char* raw_path = archive_entry_pathname(entry);
    if (!raw_path || !*raw_path)
      return fail("an entry of the package has no name");
    const std::string_view path(raw_path);
    if (path.size() > limits_.max_path_bytes)
      return fail("an entry's name is too long");
    // A leading '/' is refused here, before splitting, because path_components would quietly drop
    // the empty first part.
    if (path.front() == '/')
      return fail("the package holds an absolute path");
    const auto parts = path_components(path);
    for (const auto part : parts) {
      if (part == "..")
        return fail("the package holds a path with a \"..\" component");
    }
    if (parts.size() > limits_.max_depth)
      return fail("an entry lies too deep");
    if (archive_entry_hardlink(entry))
      return fail("the package holds a hard link");
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return fail("the package holds a device, FIFO or socket");
    if (archive_entry_mode(entry) & (S_ISUID | S_ISGID))
      return fail("the package holds a set-user-ID or set-group-ID entry");

    PlannedEntry planned;
    // Only paths such as "." or "./" split into no components at all.
    if (parts.empty()) {
      // "./": the directory the archive was made from.
      if (type != AE_IFDIR)
        return fail("the package holds a file without a name");
      return planned;
    }
    const std::string_view top = parts.front();
    // A bare ".app" has only four characters and is refused. The first top-level name that passes
    // is remembered, and every later entry must share it.
    if (top.size() <= 4 || !top.ends_with(".app"))
      return fail("the package holds something besides the .app directory");
    if (top_.empty())
      top_ = top;
    else if (top != top_)
      return fail("the package holds more than one top-level entry");
    if (parts.size() == 1) {
      if (type != AE_IFDIR)
        return fail("the package's .app entry is no directory");
      planned.kind = PlannedEntry::Kind::bundle_root;
      return planned;
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (i > 1)
        planned.inner_path += '/';
      planned.inner_path += parts[i];
    }
    switch (type) {
      case AE_IFDIR:
        planned.kind = PlannedEntry::Kind::directory;
        break;
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        // The link's own directory, with the top ".app" part and the link's name both dropped. For
        // "Foo.app/lib/libx.so" it is {"lib"}.
        std::vector<std::string_view> link_dir(parts.begin() + 1, parts.end() - 1);
        if (!target || !target_stays_inside(std::move(link_dir), target))
          return fail("the package holds a link that points outside the bundle");
        planned.kind = PlannedEntry::Kind::symlink;
        break;
      }
      default: {
        if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0)
          return fail("a file of the package has no size");
        // Declared sizes add up across the whole package, so the limit bounds the sum of all
        // files, not any one of them.
        file_bytes_ += static_cast<std::uint64_t>(archive_entry_size(entry));
        if (file_bytes_ > limits_.max_file_bytes)
          return fail("the package's files exceed the size limit");
        planned.kind = PlannedEntry::Kind::file;
        break;
      }
    }
    return planned;
  }

  Result<void> finish() const {
    if (top_.empty())
      return fail("the package holds no .app directory");
    return {};
  }

 private:
  // Held by reference: the UnpackLimits passed in must outlive the rules.
  const UnpackLimits& limits_;
  std::uint64_t entries_ = 0;
  std::uint64_t file_bytes_ = 0;
  std::string top_;
};

// at_end is set before the status is checked, so a caller that sees success can tell the end of
// the archive from a real header. The gzip test is repeated for every header read.
Result<void> next_header(archive* reader, archive_entry** entry, bool* at_end) {
  const int status = archive_read_next_header(reader, entry);
  *at_end = status == ARCHIVE_EOF;
  // A warning means libarchive read the header in some way of its own: not for a package.
  if (status != ARCHIVE_OK && status != ARCHIVE_EOF)
    return fail("the package is damaged: " + archive_text(reader));
  if (!*at_end && !is_gzip(reader))
    return fail("the package is not gzip-compressed");
  return {};
}

// The entry's size must already have been admitted as set and not negative, since it is cast to
// unsigned here.
Result<void> copy_file_data(archive* reader, archive* writer, archive_entry* entry,
                            const UnpackLimits& limits) {
  const auto declared = static_cast<std::uint64_t>(archive_entry_size(entry));
  std::uint64_t written = 0;
  while (true) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF)
      return {};
    if (status != ARCHIVE_OK)
      return fail("the package is damaged: " + archive_text(reader));
    // Data beyond the declared size is refused block by block. The uncompressed stream is checked
    // against its limit on every block as well.
    written += size;
    if (written > declared ||
        static_cast<std::uint64_t>(archive_filter_bytes(reader, 0)) > limits.max_stream_bytes)
      return fail("a file of the package is larger than it says");
    // Results down to ARCHIVE_WARN are accepted here. The offset is passed on, so that gaps in
    // sparse data keep their positions.
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN)
      return fail("cannot write a file of the package: " + archive_text(writer));
  }
}

// Reads the entries one after the other, admits each by the rules (the first refusal ends the
// reading) and hands it to `visit`.
template <class Visit>
Result<void> for_each_admitted_entry(archive* reader, EntryRules& rules, Visit visit) {
  while (true) {
    archive_entry* entry = nullptr;
    bool at_end = false;
    if (auto read = next_header(reader, &entry, &at_end); !read)
      return read;
    if (at_end)
      return {};
    // archive_filter_bytes with index 0 gives the count of bytes that reached the rules by the
    // time this header was read.
    auto planned = rules.admit(entry, archive_filter_bytes(reader, 0));
    if (!planned)
      return fail_with(planned.error());
    if (auto visited = visit(entry, *planned); !visited)
      return visited;
  }
}

Result<void> extract_here(std::span<const std::string_view> package, const UnpackLimits& limits,
                          const StepHook& step, std::vector<std::string>& links) {
  ChunkFeed feed{package};
  auto reader = open_package(feed);
  if (!reader)
    return fail_with(reader.error());
  WriteArchive writer(archive_write_disk_new(), archive_write_free);
  if (!writer)
    return fail("no memory for the archive writer");
  // libarchive's own guards, on top of the rules: nothing written through a link, no "..", no
  // absolute path, nothing replaced. Owners, permission bits beyond the plain ones (umask 022
  // applies), extended attributes (file capabilities among them), ACLs and file flags are not
  // restored.
  archive_write_disk_set_options(
      writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                        ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_NO_OVERWRITE);
  EntryRules rules(limits);
  auto written = for_each_admitted_entry(
      reader->get(), rules, [&](archive_entry* entry, const PlannedEntry& planned) -> Result<void> {
        using Kind = PlannedEntry::Kind;
        // The bundle root is the staging directory itself and "./" has no content, so neither is
        // written.
        if (planned.kind == Kind::skipped || planned.kind == Kind::bundle_root)
          return {};
        // The ".app" prefix is removed, so the entry lands relative to the working directory,
        // which in_directory makes the staging root.
        archive_entry_set_pathname(entry, planned.inner_path.c_str());
        // Any result other than ARCHIVE_OK, warnings included, ends the extraction.
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
          return fail("cannot write " + planned.inner_path + ": " + archive_text(writer.get()));
        if (planned.kind == Kind::file) {
          if (auto copied = copy_file_data(reader->get(), writer.get(), entry, limits); !copied)
            return copied;
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
          return fail("cannot finish " + planned.inner_path + ": " + archive_text(writer.get()));
        // A link is recorded only once it has been written, so that unpack_package checks just the
        // links that exist on disk.
        if (planned.kind == Kind::symlink)
          links.push_back(planned.inner_path);
        if (step)
          step("entry");
        return {};
      });
  if (!written)
    return written;
  if (archive_write_close(writer.get()) < ARCHIVE_WARN)
    return fail("cannot finish the bundle's tree: " + archive_text(writer.get()));
  // An archive with no ".app" entry at all passes every admit call, and is refused only here,
  // after the writer has been closed.
  return rules.finish();
}

// libarchive writes relative to the working directory, which is the whole process's; the
// extraction therefore runs on a thread that has its own (unshare CLONE_FS), inside the fresh
// directory, with its own umask.
template <class Body>
Result<void> in_directory(int dir_fd, Body body) {
  // Starts as a failure and is overwritten by the worker's result. The worker is joined before the
  // function returns, so capturing by reference is bounded by this call.
  Result<void> result = fail("the unpacking did not run");
  try {
    std::thread worker([&] {
      // CLONE_FS gives this thread its own working directory and umask, so the fchdir and umask
      // below leave the rest of the process as it was.
      if (::unshare(CLONE_FS) != 0) {
        result = fail_errno("unshare");
        return;
      }
      ::umask(022);
      if (::fchdir(dir_fd) != 0) {
        result = fail_errno("fchdir");
        return;
      }
      result = body();
    });
    worker.join();
  } catch (const std::system_error& error) {
    // std::thread reports a failure to start by throwing std::system_error. The body then never
    // ran, and nothing was written.
    return fail(std::string("no thread for the unpacking: ") + error.what());
  }
  return result;
}

Result<void> check_executable(int root_fd, const std::string& executable) {
  int fd = -1;
  // Any result other than resolves counts as a missing executable. The descriptor is only set and
  // owned in that case.
  if (resolve_beneath(root_fd, executable, &fd) != BeneathResult::resolves)
    return fail("the package holds no executable " + executable);
  UniqueFd owned(fd);
  struct stat st {};
  // The resolved file must be a regular file with the owner's execute bit set, as umask 022 leaves
  // it.
  if (::fstat(owned.get(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return fail("the package's " + executable + " is no executable file");
  return {};
}

}  // namespace

// The summed size of the chunks is compared first, so an oversized package is refused without
// being decompressed.
Result<void> check_package(std::span<const std::string_view> package, const UnpackLimits& limits) {
  std::uint64_t package_bytes = 0;
  for (const auto chunk : package)
    package_bytes += chunk.size();
  if (package_bytes > limits.max_package_bytes)
    return fail("the package is larger than " + std::to_string(limits.max_package_bytes) +
                " bytes");
  ChunkFeed feed{package};
  auto reader = open_package(feed);
  if (!reader)
    return fail_with(reader.error());
  EntryRules rules(limits);
  auto read = for_each_admitted_entry(
      reader->get(), rules, [&](archive_entry*, const PlannedEntry&) -> Result<void> {
        // The data is skipped rather than read, so this pass writes nothing and only walks the
        // headers under the same rules.
        if (archive_read_data_skip(reader->get()) != ARCHIVE_OK)
          return fail("the package is damaged: " + archive_text(reader->get()));
        return {};
      });
  if (!read)
    return read;
  return rules.finish();
}

Result<void> unpack_package(std::span<const std::string_view> package, int root_fd,
                            const std::string& executable, const UnpackLimits& limits,
                            const StepHook& step) {
  std::vector<std::string> links;
  // All links are checked against the kernel's resolution only after the whole tree exists, since
  // a link may point through another link written later.
  if (auto written =
          in_directory(root_fd, [&] { return extract_here(package, limits, step, links); });
      !written)
    return written;
  for (const auto& link : links) {
    if (resolve_beneath(root_fd, link) == BeneathResult::escapes)
      return fail("the package holds a link that leads outside the bundle");
  }
  return check_executable(root_fd, executable);
}

}  // namespace shell::updater
