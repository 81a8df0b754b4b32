// The updater facility: checks an update manifest over HTTPS, downloads the package it names, and
// verifies the package's minisign signature against the update public key.
//
// The facility is added to a running application with the public key; each check then builds an
// updater from a fresh configuration (endpoints, time limit, client hook). Every exchange goes
// through the shell's HTTP client; its handlers run on the client's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/http.h"
#include "shell/result.h"
#include "shell/semver.h"
#include "shell/url.h"

namespace shell::updater {

inline constexpr const char* kFacilityName = "updater";

// The facility's settings, from the compiled configuration. Downgrades are never offered: the
// facility refuses to be added with "allowDowngrades" true.
struct Settings {
  bool require_signed_version = true;
};

// What the facility sets up for one HTTP exchange before it builds the request. A client hook
// gets it and returns it, possibly changed.
struct ClientBuilder {
  bool follow_redirects = true;
  std::chrono::milliseconds time_limit{0};
};
using ClientHook = std::function<ClientBuilder(ClientBuilder)>;

// The largest package the installation takes (its own limits, compressed): no download of a
// larger one can ever be installed.
std::uint64_t largest_installable_package();

// An offered update: what the check found and what the download and the verification need.
struct Update {
  std::string version;  // canonical form, no leading "v"
  std::string current_version;
  Url download_url;
  std::string signature;   // Base64 of a minisign signature file
  std::string public_key;  // Base64 of a minisign public-key file
  Settings settings;
  std::chrono::milliseconds time_limit{0};
  ClientHook client_hook;
  // The largest package the installation takes; the download stops as soon as the bytes it has
  // received pass it.
  std::uint64_t max_package_bytes = largest_installable_package();
};

namespace detail {
void* map_block(std::size_t bytes);  // throws std::bad_alloc
void unmap_block(void* block, std::size_t bytes) noexcept;
}  // namespace detail

// Memory mapped from the system for each allocation and unmapped when it is freed, so that what
// a discarded package held goes back at once. Through malloc it might not: once a block of a
// megabyte has been freed, glibc serves such blocks from its heaps, and a heap that held
// gigabytes may keep most of them.
template <class T>
struct MappedAllocator {
  using value_type = T;
  MappedAllocator() = default;
  template <class U>
  constexpr MappedAllocator(const MappedAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) { return static_cast<T*>(detail::map_block(count * sizeof(T))); }
  void deallocate(T* block, std::size_t count) noexcept {
    detail::unmap_block(block, count * sizeof(T));
  }
  template <class U>
  bool operator==(const MappedAllocator<U>&) const noexcept {
    return true;
  }
};

using PackageBlock = std::vector<unsigned char, MappedAllocator<unsigned char>>;

// The downloaded package: the bytes in the order they arrived, kept in the blocks they were
// gathered in, so a large package is never copied or held twice.
class Package {
 public:
  void append(std::string_view bytes);
  std::uint64_t size() const { return size_; }
  // The blocks, in order.
  const std::vector<PackageBlock>& blocks() const { return blocks_; }
  // The bytes in one piece. Joins the blocks into one the first time; each block is released
  // as soon as it has been copied.
  std::span<const unsigned char> contiguous();

 private:
  std::vector<PackageBlock> blocks_;
  std::uint64_t size_ = 0;
};

// Adds the updater to an application: the key that packages must be signed with. The settings
// and the running version come from the application's compiled context.
Plugin plugin(std::string public_key);

class Updater;

// The largest update manifest a check reads, 256 KiB: a real one is a few hundred bytes, a
// long release note a few kilobytes, while the parsed form of a JSON text of nested arrays takes
// about forty times the text's size. A longer answer is refused as its bytes arrive.
inline constexpr std::size_t kMaxManifestBytes = 256 << 10;

// What a check is made with: the facility's settings and what the builder chose.
struct UpdaterConfiguration {
  std::string public_key;
  Settings settings;
  std::string current_version;
  std::vector<Url> endpoints;
  std::chrono::milliseconds time_limit{0};
  ClientHook client_hook;
};

// A configuration for one check, from the facility's managed settings.
class UpdaterBuilder {
 public:
  // Refused unless every endpoint's scheme is "https" (insecure transport is off).
  Result<void> set_endpoints(std::vector<Url> endpoints);
  void set_timeout(std::chrono::milliseconds limit) { config_.time_limit = limit; }
  // Replaces any hook set before.
  void set_http_client_hook(ClientHook hook) { config_.client_hook = std::move(hook); }
  Result<Updater> build();

 private:
  friend Result<UpdaterBuilder> new_updater_builder(App& app);
  UpdaterConfiguration config_;
};

// Fails when the facility has not been added.
Result<UpdaterBuilder> new_updater_builder(App& app);

using CheckDone = std::function<void(Result<std::optional<Update>>)>;

class Updater {
 public:
  // GET of the endpoint ("Accept: application/json"); 204 means no update; any other 2xx must
  // carry an update manifest of at most kMaxManifestBytes, whose version is offered only when it
  // is greater than the running version. Any other answer, or a failed exchange, is an error.
  // `done` runs once, on the HTTP client's thread.
  void check_for_update(http::Client& client, CheckDone done) const;

 private:
  friend class UpdaterBuilder;
  UpdaterConfiguration config_;
};

// Called once per received chunk with its length and the announced content length.
using Progress = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)>;
using DownloadDone = std::function<void(Result<Package>)>;

// GET of the update's package ("Accept: application/octet-stream") under the update's client
// settings; anything but a 2xx answer whose body arrives whole is an error, and so is a package
// larger than `update.max_package_bytes`, refused as soon as its announced length or its bytes
// pass it. The body ends where its Content-Length says, when that is a decimal number by
// `parse_content_length`; otherwise, as when there is none, at the end of the connection.
// `progress` and `done` run on the HTTP client's thread.
void download_update(http::Client& client, const Update& update, Progress progress,
                     DownloadDone done);

// The update's signature over the package, against the update's public key; with
// `require_signed_version`, the trusted comment must name the update's version.
Result<void> verify_update_signature(const Update& update, Package& package);

// The parts of the above that are plain rules, for the program's tests and its own use.

// A Content-Length value: visible ASCII, an optional "+", one or more digits, within 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The update a manifest offers to a program running `current_version`: nothing when its version
// is not greater; an error when the document does not fit the manifest format.
Result<std::optional<Update>> read_manifest(const Json& manifest, const SemanticVersion& current);

// An RFC 3339 date-time ("1985-04-12T23:20:50.52Z").
bool is_rfc3339_date_time(std::string_view text);

// Whether a public key as the facility is given it, the Base64 text of a whole minisign public-key
// file, can be read; the error is the one a signature check against it would fail with.
Result<void> check_public_key(std::string_view public_key);

}  // namespace shell::updater
