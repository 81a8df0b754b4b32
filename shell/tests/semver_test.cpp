/*
 * Checks parsing, precedence and full ordering of semantic versions. parse_semantic_version gives
 * an optional-like result whose numeric parts, dot-split pre-release identifiers and build
 * identifiers are checked one by one, and to_string must give back the input. compare_precedence
 * leaves build metadata out, while compare_versions uses it as the last key after precedence.
 */
#include "shell/semver.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(SemanticVersion, ParsesTheGrammarAndRefusesEverythingElse) {
  auto v = parse_semantic_version("0.2.7");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 7u);
  EXPECT_TRUE(v->pre_release.empty());
  EXPECT_TRUE(v->build.empty());

  auto full = parse_semantic_version("1.0.0-alpha.1+build.007");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pre_release, (std::vector<std::string>{"alpha", "1"}));
  EXPECT_EQ(full->build, (std::vector<std::string>{"build", "007"}));
  EXPECT_EQ(full->to_string(), "1.0.0-alpha.1+build.007");

  // Each string breaks one rule: too few or too many parts, a leading zero in a numeric part or
  // identifier, a prefix, an empty pre-release or build, an empty identifier, a trailing space, a
  // sign, or a major beyond 64 bits.
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "v1.2.3", "1.2.3-", "1.2.3-01", "1.2.3+",
        "1.2.3-a..b", "1.2.3 ", "1.2.-3", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

TEST(SemanticVersion, PrecedenceFollowsTheSpecificationsExampleChain) {
  // 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-alpha.beta < 1.0.0-beta < 1.0.0-beta.2 < 1.0.0-beta.11
  // < 1.0.0-rc.1 < 1.0.0 < 1.0.1 < 1.1.0 < 2.0.0
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                         "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                         "1.1.0",       "2.0.0"};
  // Adjacent pairs are compared both ways, so the order must be strict in each direction.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    auto lower = *parse_semantic_version(chain[i]);
    auto higher = *parse_semantic_version(chain[i + 1]);
    EXPECT_TRUE(compare_precedence(lower, higher) < 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_TRUE(compare_precedence(higher, lower) > 0);
  }
  // Build metadata makes no difference to precedence: 1.0.0+a and 1.0.0+b are equal.
  EXPECT_TRUE(compare_precedence(*parse_semantic_version("1.0.0+a"),
                                 *parse_semantic_version("1.0.0+b")) == 0);
}

// Here +01 sits between +1 and +2, and 0.3.0+99999999999999999999 parses, so build identifiers
// have no integer range limit.
TEST(SemanticVersion, BuildMetadataIsTheFinalKeyOfTheFullOrder) {
  // Each is below the next.
  const char* chain[] = {
      "0.2.7-rc.1", "0.2.7",     "0.2.7+1",   "0.2.7+01",  "0.2.7+2",
      "0.2.7+10",   "0.2.7+a",   "0.2.7+a.1", "0.2.7+a.b", "0.2.7+b",
      "0.2.8-0",    "0.2.8-0+x", "0.2.8",     "0.3.0+0",   "0.3.0+99999999999999999999"};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    auto lower = *parse_semantic_version(chain[i]);
    auto higher = *parse_semantic_version(chain[i + 1]);
    EXPECT_TRUE(compare_versions(lower, higher) < 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_TRUE(compare_versions(higher, lower) > 0) << chain[i + 1] << " > " << chain[i];
  }
  // A version compares equal to itself, with or without build metadata.
  for (const char* same : {"0.2.7", "0.2.7+1", "1.0.0-rc.1+build.007"}) {
    EXPECT_TRUE(compare_versions(*parse_semantic_version(same), *parse_semantic_version(same)) ==
                0);
  }
}

}  // namespace
}  // namespace shell
