#include <gtest/gtest.h>

#include "app_fixture.h"
#include "main/grants.h"
#include "media_controls/media_permissions.h"

namespace vorn {
namespace {

using testing::rejection;

constexpr const char* kUseSettings = "Use your operating system's microphone and camera settings";
constexpr const char* kUnavailable = "Media settings are unavailable for this page";

TEST(Grants, AdmitTheFourCommandsFromTheMainWebviewOnTheAppOriginOnly) {
  testing::AppFixture fixture;
  const std::string origin = testing::app_origin();
  const std::string host = origin.substr(std::string("https://").size());

  // A refused call never reaches the dispatcher: the text is the ACL's.
  struct Case {
    std::string frame_origin;
    std::string webview;
    bool admitted;
  };
  const Case cases[] = {
      {origin, "main", true},
      {"http://" + host, "main", false},
      {"https://other.example", "main", false},
      {"https://" + host + ":8443", "main", false},
      {"null", "main", false},
      {"shell-asset://localhost", "main", false},
  };
  for (const auto& c : cases) {
    auto reply =
        fixture.call("media_permissions", R"({"operation":"status"})", c.frame_origin, c.webview);
    EXPECT_EQ(reply.json, c.admitted ? rejection(kUseSettings)
                                     : rejection("Command media_permissions not allowed by ACL"))
        << c.frame_origin;
  }
}

TEST(Grants, AnotherWebviewOrWindowLabelIsRefused) {
  testing::AppFixture fixture;
  ASSERT_TRUE(
      fixture.app->finish_window(shell::window_builder("side", "Main", testing::app_url())));
  auto reply =
      fixture.call("media_permissions", R"({"operation":"status"})", testing::app_origin(), "Main");
  EXPECT_EQ(reply.json, rejection("Command media_permissions not allowed by ACL"));
}

TEST(Grants, FacilityCommandsAreRefusedEvenOnTheAppOrigin) {
  testing::AppFixture fixture;
  for (const char* command : {"plugin:dialog|message", "plugin:opener|open_url"}) {
    auto reply = fixture.call(command, R"({"message":"hi","url":"https://x.example/"})");
    EXPECT_EQ(reply.json, rejection(std::string("Command ") + command + " not allowed by ACL"));
  }
  EXPECT_TRUE(fixture.backend->dialogs_shown.empty());
  EXPECT_TRUE(fixture.backend->opened_addresses().empty());
}

TEST(Grants, AreBuiltFromTheAppOriginInTheirOrder) {
  const auto url = *parse_app_origin("https://app.vorn.example:8443");
  std::vector<std::string> order;
  for (const auto& row : kPageGrants) {
    const auto capability = page_capability(row, url);
    order.push_back(capability.identifier);
    EXPECT_FALSE(capability.local);
    EXPECT_EQ(capability.windows, std::vector<std::string>{"main"});
    EXPECT_EQ(capability.webviews, std::vector<std::string>{"main"});
    EXPECT_EQ(capability.permissions, std::vector<std::string>{std::string(row.permission)});
    EXPECT_EQ(capability.remote_urls, std::vector<std::string>{"https://app.vorn.example:8443/*"});
    EXPECT_TRUE(capability.description.empty());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"staff-approval", "device-vault", "media-controls",
                                             "desktop-updates"}));
}

TEST(Dispatcher, NamesOutsideTheTableAreLeftToTheShell) {
  // No grant admits these spellings, so the dispatcher is called directly: it must not take
  // them (the shell then answers "Command {} not found") and must not answer them itself.
  testing::AppFixture fixture;
  const std::string names[] = {"Media_permissions",
                               "media_permissions ",
                               "mediapermissions",
                               std::string("device_vault\0", 13),
                               "Device_vault",
                               "Staff_login",
                               "staff_login ",
                               "stafflogin",
                               ""};
  for (const auto& name : names) {
    shell::CommandCall call;
    call.app = fixture.app.get();
    call.name = name;
    call.arguments = shell::Json{{"operation", "status"}};
    bool answered = false;
    // The shell keeps a copy of the reply, to answer "not found" itself.
    const shell::Reply kept([&](bool, std::string) { answered = true; });
    call.reply = kept;
    EXPECT_FALSE(invoke_dispatcher(std::move(call))) << name;
    EXPECT_FALSE(answered) << name;
  }
}

TEST(Dispatcher, DeviceVaultIsAnsweredBeforeTheDispatcherReturns) {
  testing::AppFixture fixture;
  shell::CommandCall call;
  call.app = fixture.app.get();
  call.name = "device_vault";
  call.webview = *fixture.app->find_webview("main");
  call.arguments = shell::Json{{"operation", "read"}, {"slot", std::string(64, 'a')}};
  std::string reply;
  call.reply = shell::Reply([&](bool, std::string json) { reply = std::move(json); });
  EXPECT_TRUE(invoke_dispatcher(std::move(call)));
  EXPECT_EQ(reply, "null");
}

TEST(Dispatcher, StaffLoginRunsAsATaskThroughTheBridge) {
  testing::AppFixture fixture;
  // No handoff is pending: the command's own answer, not "Command staff_login not found".
  EXPECT_EQ(fixture.call("staff_login", R"({"operation":"pending"})").json, "null");
  EXPECT_EQ(fixture.call("staff_login", R"({"operation":"Pending"})").json,
            rejection("invalid args `operation` for command `staff_login`: unknown variant "
                      "`Pending`, expected one of `pending`, `challenge`, `approve`, `cancel`, "
                      "`dismiss`"));
}

TEST(MediaPermissions, EveryWordFromTheMainWebviewGetsTheSameRejection) {
  testing::AppFixture fixture;
  for (auto word : kMediaOperations) {
    auto reply =
        fixture.call("media_permissions", shell::Json{{"operation", std::string(word)}}.dump());
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, rejection(kUseSettings)) << word;
  }
  EXPECT_TRUE(fixture.backend->dialogs_shown.empty());
}

TEST(MediaPermissions, OffTheAppOriginThePageIsUnavailable) {
  testing::AppFixture fixture;
  // The page's address moved on after the access check admitted the frame.
  fixture.backend->navigate("main", "https://foreign.example/");
  auto reply = fixture.call("media_permissions", R"({"operation":"reset"})");
  EXPECT_EQ(reply.json, rejection(kUnavailable));
}

TEST(MediaPermissions, ArgumentReaderTextsComeBeforeTheCallerTest) {
  testing::AppFixture fixture;
  fixture.backend->navigate("main", "https://foreign.example/");
  const std::string prefix = "invalid args `operation` for command `media_permissions`: ";
  struct Case {
    std::string args;
    std::string text;
  };
  const Case cases[] = {
      {R"({"operation":"Status"})",
       "unknown variant `Status`, expected one of `status`, `reset`, `request_microphone`, "
       "`request_camera`, `ensure_microphone`"},
      {R"({"operation":{"status":null}})", ""},  // the word as a one-member map
      {R"({"operation":{"status":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"operation":["status"]})",
       "invalid type: sequence, expected a string or a map with a single key"},
      {R"({"operation":5})",
       "invalid type: integer `5`, expected a string or a map with a single key"},
      {R"({})", "command media_permissions missing required key operation"},
      {R"(["status"])", "command media_permissions missing required key operation"},
  };
  for (const auto& c : cases) {
    auto reply = fixture.call("media_permissions", c.args);
    EXPECT_EQ(reply.json, c.text.empty() ? rejection(kUnavailable) : rejection(prefix + c.text))
        << c.args;
  }
  auto bytes = fixture.backend->page_call("main", testing::app_origin(), "media_permissions",
                                          std::vector<std::uint8_t>{1, 2, 3});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->json,
            rejection(prefix + "command media_permissions expected a value for key operation "
                               "but the IPC call used a bytes payload"));
}

}  // namespace
}  // namespace vorn
