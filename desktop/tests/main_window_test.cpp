#include "main/main_window.h"

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace vorn {
namespace {

TEST(PageBridgeScript, IsExactlyTheOneLineThatDefinesTheFrozenObject) {
  const std::string expected =
      "if (window.top === window && location.origin === \"https://app.vorn.example\") { "
      "Object.defineProperty(window, '__VORN_DESKTOP__', { value: Object.freeze({ engine: '" +
      std::string(kEngineName) +
      "', staffLogin: true, platform: \"macos\", updater: true, version: \"0.2.7\" }), writable: "
      "false, configurable: false }); }";
  EXPECT_EQ(page_bridge_script(*parse_app_origin("https://app.vorn.example")), expected);
}

TEST(PageBridgeScript, CarriesANonDefaultPortInTheOriginText) {
  const std::string script = page_bridge_script(*parse_app_origin("https://app.vorn.example:8443"));
  EXPECT_NE(script.find("location.origin === \"https://app.vorn.example:8443\")"),
            std::string::npos);
  EXPECT_EQ(script.find('\n'), std::string::npos);
}

TEST(JsonStringLiteral, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string_view text;
    const char* literal;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string_view("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"caf\xc3\xa9 \x7f", "\"caf\xc3\xa9 \x7f\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json_string_literal(c.text), c.literal);
}

TEST(MainWebviewWindow, FindsTheMainWindowUntilItCloses) {
  testing::AppFixture fixture;
  auto main = main_webview_window(*fixture.app);
  ASSERT_TRUE(main);
  EXPECT_EQ(main->window.label(), "main");
  EXPECT_EQ(main->webview.label(), "main");

  fixture.backend->close_window("main");
  EXPECT_FALSE(main_webview_window(*fixture.app));
  EXPECT_FALSE(main->webview.alive());
  EXPECT_FALSE(shell::current_webview_url(main->webview));
}

TEST(MainWebviewWindow, NothingWhenTheWebviewMainSitsInAnotherWindow) {
  testing::AppFixture fixture(/*run_setup=*/false);
  auto builder = shell::window_builder("other", "main", testing::app_url());
  ASSERT_TRUE(fixture.app->finish_window(std::move(builder)));
  EXPECT_FALSE(main_webview_window(*fixture.app));
}

}  // namespace
}  // namespace vorn
