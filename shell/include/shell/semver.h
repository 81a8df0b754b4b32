// Semantic versions (https://semver.org/, 2.0.0).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  std::string to_string() const;
};

// Parses the text as a SemVer 2.0.0 version (no leading "v", no blanks); nothing on failure.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence as SemVer 2.0.0 section 11 orders it; build metadata takes no part.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

// Precedence, then build metadata as a final key, so that only identical versions are equal: no
// build metadata ranks lowest; identifiers compare from the left as pre-release identifiers do,
// except that two numeric identifiers of equal value (leading zeroes are allowed here) rank by
// length, the shorter first; a list that is a prefix of the other ranks below it.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace shell
