// The updater's rules: Content-Length, RFC 3339 dates, the manifest, and minisign verification
// against signatures made by the real minisign tool.
#include <gtest/gtest.h>

#include "minisign_signer.h"
#include "shell/updater.h"

namespace shell::updater {
namespace {

using testing::MinisignKey;

TEST(ContentLength, OnlyAnOptionalPlusAndDigitsThatFitIn64Bits) {
  struct Case {
    std::string_view value;
    std::optional<std::uint64_t> length;
  };
  for (auto [value, length] : std::initializer_list<Case>{
           {"0", 0},
           {"1234", 1234},
           {"+1234", 1234},
           {"007", 7},
           {"18446744073709551615", UINT64_MAX},
           {"18446744073709551616", std::nullopt},
           {"", std::nullopt},
           {"+", std::nullopt},
           {"++1", std::nullopt},
           {"-1", std::nullopt},
           {"12a", std::nullopt},
           {"abc", std::nullopt},
           {"1 2", std::nullopt},
           {"0x10", std::nullopt},
           {"1e3", std::nullopt},
           {"\xd9\xa1", std::nullopt},  // ARABIC-INDIC DIGIT ONE
       }) {
    EXPECT_EQ(parse_content_length(value), length) << value;
  }
}

TEST(Rfc3339, DateTimes) {
  for (const char* good :
       {"1985-04-12T23:20:50.52Z", "1996-12-19T16:39:57-08:00", "1990-12-31T23:59:60Z",
        "2024-02-29t00:00:00z", "2026-01-01T00:00:00+14:00"}) {
    EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
  }
  for (const char* bad :
       {"yesterday", "", "2026-01-01", "2026-01-01T00:00:00", "2026-01-01 00:00:00Z",
        "2023-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-01-32T00:00:00Z",
        "2026-01-01T24:00:00Z", "2026-01-01T00:00:00.Z", "2026-01-01T00:00:00+0100",
        "2026-01-01T00:00:00Z ", "26-01-01T00:00:00Z"}) {
    EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
  }
}

TEST(Manifest, OffersOnlyAGreaterVersionAndNeedsTheRightEntry) {
  const auto current = *parse_semantic_version("0.2.7");
  const Json entry = {{"url", "https://u.test/v.app.tar.gz"}, {"signature", "c2ln"}};
  struct Case {
    const char* name;
    Json manifest;
    // "error", "none", or the offered version
    std::string expected;
  };
  auto with = [&](Json extra) {
    Json manifest = {{"version", "0.3.0"}, {"platforms", {{"darwin-aarch64-app", entry}}}};
    manifest.update(extra);
    return manifest;
  };
  const std::vector<Case> cases = {
      {"plain", with(Json::object()), "0.3.0"},
      {"leading v", with({{"version", "v0.3.0"}}), "0.3.0"},
      {"several leading v", with({{"version", "vvv0.3.0"}}), "0.3.0"},
      {"upper-case V", with({{"version", "V0.3.0"}}), "error"},
      {"two numbers", with({{"version", "1.2"}}), "error"},
      {"equal", with({{"version", "0.2.7"}}), "none"},
      {"lower", with({{"version", "0.2.6"}}), "none"},
      {"pre-release of the running one", with({{"version", "0.2.7-rc.1"}}), "none"},
      {"build metadata", with({{"version", "0.2.7+1"}}), "0.2.7+1"},
      {"under name", {{"name", "0.3.1"}, {"platforms", {{"darwin-aarch64", entry}}}}, "0.3.1"},
      {"no version", {{"platforms", {{"darwin-aarch64", entry}}}}, "error"},
      {"version not a string", with({{"version", 3}}), "error"},
      {"only darwin-aarch64",
       {{"version", "0.3.0"}, {"platforms", {{"darwin-aarch64", entry}}}},
       "0.3.0"},
      {"only another platform",
       {{"version", "0.3.0"}, {"platforms", {{"linux-x86_64", entry}}}},
       "error"},
      {"flat", {{"version", "0.3.0"}, {"url", entry["url"]}, {"signature", "c2ln"}}, "0.3.0"},
      {"flat without signature", {{"version", "0.3.0"}, {"url", entry["url"]}}, "error"},
      {"flat without url", {{"version", "0.3.0"}, {"signature", "c2ln"}}, "error"},
      {"entry without signature",
       with({{"platforms", {{"darwin-aarch64-app", {{"url", entry["url"]}}}}}}), "error"},
      {"url not a URL",
       with({{"platforms", {{"darwin-aarch64-app", {{"url", "no url"}, {"signature", "x"}}}}}}),
       "error"},
      {"pub_date RFC 3339", with({{"pub_date", "2026-12-01T10:00:00Z"}}), "0.3.0"},
      {"pub_date null", with({{"pub_date", nullptr}}), "0.3.0"},
      {"pub_date yesterday", with({{"pub_date", "yesterday"}}), "error"},
      {"pub_date a number", with({{"pub_date", 5}}), "error"},
      {"notes", with({{"notes", "fixes"}}), "0.3.0"},
      {"notes a number", with({{"notes", 5}}), "error"},
      {"unknown members", with({{"extra", {1, 2}}}), "0.3.0"},
      {"not an object", Json::array({1}), "error"},
  };
  for (const auto& c : cases) {
    auto result = read_manifest(c.manifest, current);
    std::string got = !result ? "error" : !*result ? "none" : (*result)->version;
    EXPECT_EQ(got, c.expected) << c.name;
  }

  auto both = with({{"url", "https://ignored.test/x.app.tar.gz"}});
  auto offered = read_manifest(both, current);
  ASSERT_TRUE(offered && *offered);
  EXPECT_EQ((*offered)->download_url.href(), "https://u.test/v.app.tar.gz");
  EXPECT_EQ((*offered)->signature, "c2ln");
  EXPECT_EQ((*offered)->current_version, "0.2.7");
}

class Signatures : public ::testing::Test {
 protected:
  Update update_for(std::string signature, std::string version = "0.3.0") {
    Update update;
    update.version = std::move(version);
    update.public_key = key.public_key();
    update.signature = std::move(signature);
    return update;
  }
  static Package package_of(std::string_view bytes) {
    Package package;
    // In pieces, as a download brings them.
    for (std::size_t at = 0; at < bytes.size(); at += 16384)
      package.append(bytes.substr(at, 16384));
    return package;
  }
  bool verifies(const Update& update, std::string_view bytes) {
    auto package = package_of(bytes);
    return verify_update_signature(update, package).ok();
  }

  static std::string decode(const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    EXPECT_EQ(
        sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
        0);
    out.resize(length);
    return out;
  }
  static std::vector<std::string> lines_of(const std::string& file) {
    std::vector<std::string> lines;
    std::stringstream in(file);
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }
  static std::string joined(const std::vector<std::string>& lines) {
    std::string file;
    for (const auto& line : lines)
      file += line + "\n";
    return file;
  }

  MinisignKey key;
  std::string bytes = std::string(3 * (1 << 20) + 5, 'p');  // spans several blocks
};

TEST_F(Signatures, TrustedCommentMustNameTheVersion) {
  struct Case {
    std::string comment;
    bool accepted;
  };
  for (bool legacy : {false, true}) {
    for (const auto& [comment, accepted] : std::initializer_list<Case>{
             {"version:0.3.0", true},
             {"timestamp:1\tfile:vorn.app.tar.gz\tversion:0.3.0", true},
             {"version:v0.3.0", true},
             {"version:0.3.0\tversion:0.2.9", true},
             {"version:0.2.9\tversion:0.3.0", false},
             {"version:0.3.1", false},
             {"version:0.3.0+1", false},
             {"version:0.3", false},
             {"version: 0.3.0", false},
             {"timestamp:1\tfile:vorn.app.tar.gz", false},
             {"Version:0.3.0", false},
             {"", false},
         }) {
      auto update = update_for(key.sign("package", comment, legacy));
      EXPECT_EQ(verifies(update, "package"), accepted)
          << (legacy ? "legacy " : "prehashed ") << '"' << comment << '"';
    }
  }
}

TEST_F(Signatures, VersionRuleFollowsTheSetting) {
  auto update = update_for(key.sign("package", "timestamp:1"));
  update.settings.require_signed_version = false;
  EXPECT_TRUE(verifies(update, "package"));
}

TEST_F(Signatures, AnyChangeOrAnotherKeyIsRefused) {
  for (bool legacy : {false, true}) {
    const std::string signature = key.sign(bytes, "version:0.3.0", legacy);
    ASSERT_TRUE(verifies(update_for(signature), bytes));
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");

    // A flipped byte in the package, at the start, inside a later block, and at the end.
    for (std::size_t at : {std::size_t{0}, std::size_t{(1 << 20) + 7}, bytes.size() - 1}) {
      std::string changed = bytes;
      changed[at] ^= 1;
      EXPECT_FALSE(verifies(update_for(signature), changed)) << "package byte " << at;
    }
    EXPECT_FALSE(verifies(update_for(signature), bytes + "x"));

    // Changed lines of the signature file: a signature byte, the trusted comment (without a
    // new global signature), a global signature byte.
    auto lines = lines_of(decode(signature));
    auto with_line = [&](std::size_t index, std::string text) {
      auto changed = lines;
      changed[index] = std::move(text);
      return testing::base64(joined(changed));
    };
    auto signature_bytes = decode(lines[1]);
    signature_bytes[40] ^= 1;
    EXPECT_FALSE(verifies(update_for(with_line(1, testing::base64(signature_bytes))), bytes));
    EXPECT_FALSE(verifies(update_for(with_line(2, "trusted comment: version:0.3.0\tx")), bytes));
    auto global_bytes = decode(lines[3]);
    global_bytes[5] ^= 1;
    EXPECT_FALSE(verifies(update_for(with_line(3, testing::base64(global_bytes))), bytes));

    // Another key: its own signature, and that signature relabelled with our key's id.
    MinisignKey stranger;
    auto foreign = lines_of(decode(stranger.sign(bytes, "version:0.3.0", legacy)));
    EXPECT_FALSE(verifies(update_for(testing::base64(joined(foreign))), bytes));
    auto foreign_line = decode(foreign[1]);
    foreign_line.replace(2, 8, decode(lines[1]).substr(2, 8));
    foreign[1] = testing::base64(foreign_line);
    EXPECT_FALSE(verifies(update_for(testing::base64(joined(foreign))), bytes));
  }
}

TEST_F(Signatures, MalformedKeyOrSignatureIsRefused) {
  const std::string good = key.sign("x", "version:0.3.0");
  ASSERT_TRUE(verifies(update_for(good), "x"));
  for (const std::string& bad :
       {std::string(""), std::string("not base64!"), testing::base64("untrusted comment: x\n"),
        good.substr(0, good.size() - 4)}) {
    EXPECT_FALSE(verifies(update_for(bad), "x")) << bad;
    auto update = update_for(good);
    update.public_key = bad;
    EXPECT_FALSE(verifies(update, "x")) << bad;
  }
}

}  // namespace
}  // namespace shell::updater
