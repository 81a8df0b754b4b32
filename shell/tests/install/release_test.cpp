// The release script: a bundle becomes a package, its minisign signature and the manifest, and
// the package installs.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bundle_fixture.h"
#include "updater/install_bundle.h"

namespace shell::updater::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Reads the whole file as raw bytes, with no newline translation, so signatures and packages
// compare byte for byte.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the command through the shell and gives its exit code, or -1 when it did not exit normally
// (for example when a signal killed it), so a crash never counts as success.
int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each character adds 6 bits to `value`, and whenever 8 or more are pending the top 8 become a
// byte; "TWE=" gives T=19, W=22 → (19·64+22)>>4 = 77 ('M'), then E=4 → 97 ('a'), so "Ma". Unsigned
// wrap-around of `value` is harmless because only its low bits are ever read.
std::string base64_decode(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    // Padding ends the input; the bits of an unfinished group are dropped.
    if (c == '=')
      break;
    const auto index = alphabet.find(c);
    // Any other character, a newline included, yields a fixed marker rather than the bytes decoded
    // so far, so a comparison against a real signature cannot match on a prefix.
    if (index == std::string::npos)
      return "not base64";
    value = (value << 6) | static_cast<unsigned>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  return out;
}

TEST(ReleaseScript, MakesASignedPackageAndManifestThatInstall) {
  BundleFixture installed(bundle_files("0.2.7"));
  // The work folder sits beside the installed bundle's folder, so the build and output trees stay
  // outside what the installer replaces.
  const fs::path work = installed.folder().parent_path() / "release";
  fs::create_directories(work / "build");
  write_bundle(work / "build" / "Vorn.app", bundle_files("0.3.0"));
  // A test key, made now; no key is kept anywhere.
  ASSERT_EQ(run("minisign -G -W -p " + (work / "test.pub").string() + " -s " +
                (work / "test.key").string() + " >/dev/null"),
            0);

  // `MAKE_RELEASE` gives the script's path; every input that reaches the manifest (version, notes,
  // publish date, base URL) is pinned so each field can be checked exactly.
  ASSERT_EQ(
      run(std::string(MAKE_RELEASE) + " --bundle " + (work / "build/Vorn.app").string() +
          " --version 0.3.0 --secret-key " + (work / "test.key").string() + " --public-key " +
          (work / "test.pub").string() +
          " --base-url https://updates.vorn.test/downloads/macos --notes 'Fixes'" +
          " --pub-date 2026-12-01T10:00:00Z --out " + (work / "out").string() + " >/dev/null"),
      0);

  const auto manifest = nlohmann::json::parse(read_file(work / "out/latest.json"));
  EXPECT_EQ(manifest["version"], "0.3.0");
  EXPECT_EQ(manifest["notes"], "Fixes");
  EXPECT_EQ(manifest["pub_date"], "2026-12-01T10:00:00Z");
  const auto& entry = manifest["platforms"]["darwin-aarch64-app"];
  // The URL is the base URL joined with the package's file name, which embeds the version.
  EXPECT_EQ(entry["url"], "https://updates.vorn.test/downloads/macos/Vorn-0.3.0.app.tar.gz");
  const fs::path package = work / "out/Vorn-0.3.0.app.tar.gz";
  // The manifest's signature is the signature file, and that file verifies with the trusted
  // comment naming the version.
  const std::string signature = read_file(work / "out/Vorn-0.3.0.app.tar.gz.minisig");
  // The manifest carries the signature file base64-encoded, so decoding must reproduce that file
  // exactly.
  EXPECT_EQ(base64_decode(entry["signature"]), signature);
  EXPECT_THAT(signature, HasSubstr("\tversion:0.3.0\n"));
  // `-V` verifies the package against the public key; exit status 0 means the signature holds.
  EXPECT_EQ(run("minisign -V -q -p " + (work / "test.pub").string() + " -m " + package.string()),
            0);

  const std::string bytes = read_file(package);
  // Feeding 4096-byte views imitates a download, so the installer must handle an archive split
  // across pieces.
  ASSERT_TRUE(install_bundle(installed.target(), chunked(bytes, 4096)).ok());
  EXPECT_EQ(installed.snapshot(), expected_snapshot(bundle_files("0.3.0")));
  EXPECT_EQ(installed.run_bundle(), "0.3.0\n");
}

// The bundle gains a symlink to an absolute path outside it; the script must fail with a non-zero
// status and write no manifest at all.
TEST(ReleaseScript, RefusesABundleTheInstallerWouldRefuse) {
  BundleFixture bundle(bundle_files("0.3.0"));
  const fs::path work = bundle.folder().parent_path();
  ASSERT_EQ(run("minisign -G -W -p " + (work / "k.pub").string() + " -s " +
                (work / "k.key").string() + " >/dev/null"),
            0);
  fs::create_symlink("/etc/passwd", bundle.bundle() / "passwd");
  EXPECT_NE(run(std::string(MAKE_RELEASE) + " --bundle " + bundle.bundle().string() +
                " --version 0.3.0 --secret-key " + (work / "k.key").string() +
                " --base-url https://updates.vorn.test/ --out " + (work / "out").string() +
                " 2>/dev/null"),
            0);
  EXPECT_FALSE(fs::exists(work / "out/latest.json"));
}

}  // namespace
}  // namespace shell::updater::testing
