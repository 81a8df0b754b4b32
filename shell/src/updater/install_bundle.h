// Installing an application bundle from a package: a gzip-compressed tar archive that holds one
// ".app" directory. The package is unpacked into a fresh directory beside the bundle, checked,
// and exchanged with the bundle in one rename; the old tree is removed afterwards. Whenever the
// installer stops, the bundle's path holds a complete tree, the old or the new one; what an
// interrupted installation leaves beside it is removed by the next one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bundle_install.h"
#include "shell/result.h"

namespace shell::updater {

// Where a package goes: an existing directory whose name ends in ".app", and the file name of
// the program's executable inside it, which the package must hold too.
struct BundleTarget {
  std::filesystem::path bundle;  // absolute
  std::string executable;
};

// What a package may make on disk. A bundle of this program is a few dozen files and some tens
// of megabytes; these bounds are far above that and far below what fills a disk or takes
// minutes to write.
struct UnpackLimits {
  std::uint64_t max_entries = 20'000;
  // Sum of the sizes of the regular files as their headers announce them; a sparse file counts
  // with its full size.
  std::uint64_t max_file_bytes = std::uint64_t{2} << 30;
  // The tar stream after decompression, headers and padding included.
  std::uint64_t max_stream_bytes = std::uint64_t{3} << 30;
  // The package itself, compressed, as it was downloaded. No larger package is installed (bytes
  // after the archive's end are never read, so nothing else bounds it), and the download stops
  // as soon as the bytes it has received pass it. Compression makes data larger only where it
  // cannot shrink it, and then by little: deflate stores such data in blocks of up to 65,535
  // bytes behind 5 bytes of framing, and zlib's worst-case bound for its usual settings
  // (deflateBound) is about 0.03%. One part in 1,024 of the stream, and 1 MiB for gzip's header
  // and trailer (which may carry a name, a comment and extra fields), leave room for any ordinary
  // compressor.
  std::uint64_t max_package_bytes = max_stream_bytes + max_stream_bytes / 1024 + (1 << 20);
  std::size_t max_path_bytes = 1024;
  std::size_t max_depth = 64;
};

// Called after each step that changes the file system, with the step's name; the crash tests
// end the process there. Production passes none.
using StepHook = std::function<void(std::string_view step)>;

// Unpacks the package beside the bundle and exchanges the two. The caller may write in the
// bundle's folder. Fails, with the bundle untouched, when the package is refused or any file
// operation before the exchange fails.
Result<void> install_bundle(const BundleTarget& target, std::span<const std::string_view> package,
                            const UnpackLimits& limits = {}, const StepHook& step = {});

// How to run the installer with administrator rights: a command that runs its arguments as the
// super user after asking the user (polkit's pkexec), and the helper program it runs.
struct Elevation {
  std::vector<std::string> command;  // e.g. {"/usr/bin/pkexec", "--disable-internal-agent"}
  std::filesystem::path helper;      // absolute
};

// Runs `helper <bundle> <executable> <version>` through the elevation command with the
// signature's text, a line feed and the package on its standard input; the helper tests the
// signature itself and then does what `install_bundle` does. Fails when the command cannot be
// started, the user refuses, or the helper refuses the package or fails.
Result<void> install_bundle_elevated(const BundleTarget& target, const PackageSignature& signature,
                                     std::span<const std::string_view> package,
                                     const Elevation& elevation);

// Whether this process may create and rename entries in the bundle's folder.
bool can_write_bundle_folder(const BundleTarget& target);

// The running program's bundle: the directory that holds this process's executable, when its
// name ends in ".app". Resolved once, on the first call, so it still names the bundle's path
// after an installation has moved the old tree away.
Result<BundleTarget> running_bundle();

// The name of the helper program inside the bundle, beside the executable.
inline constexpr const char* kInstallHelperName = "update-installer";

}  // namespace shell::updater
