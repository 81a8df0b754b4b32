#include "main/app_origin.h"

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace vorn {
namespace {

struct OriginCase {
  const char* text;
  const char* refusal;  // nullptr: accepted
};

// Stable, readable test names.
void PrintTo(const OriginCase& c, std::ostream* out) {
  *out << '"' << c.text << '"';
}

class ParseAppOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(ParseAppOrigin, AcceptsOnlyBarePublicHttpsOrigins) {
  const auto& c = GetParam();
  auto parsed = parse_app_origin(c.text);
  if (c.refusal == nullptr) {
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->href(), std::string(c.text) + "/");
    EXPECT_EQ(shell::url_origin(*parsed).serialize(), c.text);
  } else {
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, c.refusal);
  }
}

constexpr const char* kNotBare =
    "App origin cannot include a path, credentials, query, or fragment";
constexpr const char* kNotPublic = "A public HTTPS app origin is required";
constexpr const char* kInvalid = "Invalid app origin";

INSTANTIATE_TEST_SUITE_P(
    Table, ParseAppOrigin,
    ::testing::Values(OriginCase{"https://app.vorn.example", nullptr},
                      OriginCase{"https://app.vorn.example:8443", nullptr},
                      OriginCase{"https://app.local.example", nullptr},  // suffix inside the host
                      OriginCase{"https://internal.localhost.example", nullptr},
                      OriginCase{"https://app.vorn.example/", kNotBare},
                      OriginCase{"https://app.vorn.example/deep/path", kNotBare},
                      OriginCase{"https://app.vorn.example?", kNotBare},
                      OriginCase{"https://app.vorn.example#", kNotBare},
                      OriginCase{"https://app.vorn.example?q=1", kNotBare},
                      OriginCase{"https://user@app.vorn.example", kNotBare},
                      OriginCase{"https://user:pw@app.vorn.example", kNotBare},
                      OriginCase{"https://app.vorn.example:443", kNotBare},
                      OriginCase{"https://App.vorn.example", kNotBare},
                      OriginCase{"https://bücher.example", kNotBare},
                      OriginCase{"file:///etc/passwd", kNotBare},
                      OriginCase{"http://app.vorn.example", kNotPublic},
                      OriginCase{"wss://app.vorn.example", kNotPublic},
                      OriginCase{"https://localhost", kNotPublic},
                      OriginCase{"https://app.localhost", kNotPublic},
                      OriginCase{"https://printer.local", kNotPublic},
                      OriginCase{"https://api.internal", kNotPublic},
                      OriginCase{"https://192.168.1.10", kNotPublic},
                      OriginCase{"https://[::1]", kNotPublic},
                      OriginCase{"https://[2001:db8::1]", kNotPublic}, OriginCase{"", kInvalid},
                      OriginCase{"app.vorn.example", kInvalid}, OriginCase{"https://", kInvalid}));

struct SameOriginCase {
  const char* address;
  bool on_origin;
};

void PrintTo(const SameOriginCase& c, std::ostream* out) {
  *out << c.address;
}

class IsAppOrigin : public ::testing::TestWithParam<SameOriginCase> {};

TEST_P(IsAppOrigin, ComparesSchemeHostPortAndRefusesCredentials) {
  const auto reference = *parse_app_origin("https://app.vorn.example");
  auto candidate = shell::parse_url(GetParam().address);
  ASSERT_TRUE(candidate) << GetParam().address;
  EXPECT_EQ(is_app_origin(*candidate, reference), GetParam().on_origin) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Table, IsAppOrigin,
    ::testing::Values(SameOriginCase{"https://app.vorn.example/", true},
                      SameOriginCase{"https://app.vorn.example:443/a/b?c=d#e", true},
                      SameOriginCase{"https://APP.vorn.example/deep", true},
                      SameOriginCase{"blob:https://app.vorn.example/3f1c", true},
                      SameOriginCase{"http://app.vorn.example/", false},
                      SameOriginCase{"https://app.vorn.example:8443/", false},
                      SameOriginCase{"https://sub.app.vorn.example/", false},
                      SameOriginCase{"https://vorn.example/", false},
                      SameOriginCase{"https://user@app.vorn.example/", false},
                      SameOriginCase{"https://user:pw@app.vorn.example/", false},
                      SameOriginCase{"https://:pw@app.vorn.example/", false},
                      SameOriginCase{"blob:https://other.example/3f1c", false},
                      SameOriginCase{"about:blank", false},
                      SameOriginCase{"data:text/html,hi", false},
                      SameOriginCase{"file:///tmp/x.html", false}));

TEST(IsAppOrigin, OpaqueReferenceMatchesNothingNotEvenItself) {
  const auto data = *shell::parse_url("data:text/html,hi");
  EXPECT_FALSE(is_app_origin(data, data));
}

TEST(IsMainAppWebview, NeedsTheMainLabelAndAPageOfTheAppOrigin) {
  testing::AppFixture fixture;
  auto& backend = *fixture.backend;
  auto main = fixture.app->find_webview("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(is_main_app_webview(*main));

  backend.navigate("main", testing::app_origin() + "/deep/page?x=1");
  EXPECT_TRUE(is_main_app_webview(*main));
  backend.navigate("main", "about:blank");
  EXPECT_FALSE(is_main_app_webview(*main));
  backend.navigate("main", "not a url");
  EXPECT_FALSE(is_main_app_webview(*main));

  backend.close_window("main");
  EXPECT_FALSE(is_main_app_webview(*main));
}

TEST(IsMainAppWebview, LabelIsComparedByteForByte) {
  for (const char* label : {"Main", "main ", "mai", "main2"}) {
    testing::AppFixture fixture;
    auto window = shell::window_builder(label, label, testing::app_url());
    ASSERT_TRUE(fixture.app->finish_window(std::move(window)));
    auto webview = fixture.app->find_webview(label);
    ASSERT_TRUE(webview);
    EXPECT_FALSE(is_main_app_webview(*webview)) << label;
  }
}

}  // namespace
}  // namespace vorn
