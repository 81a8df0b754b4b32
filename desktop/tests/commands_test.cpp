#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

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

TEST(Grants, AreBuiltFromTheAppOriginForTheMainWindowOnly) {
  const auto url = *parse_app_origin("https://app.vorn.example:8443");
  std::map<std::string, std::string> permission_of;
  for (const auto& row : kPageGrants) {
    const auto capability = page_capability(row, url);
    ASSERT_EQ(capability.permissions.size(), 1u) << capability.identifier;
    permission_of[capability.identifier] = capability.permissions[0];
    EXPECT_FALSE(capability.local);
    EXPECT_EQ(capability.windows, std::vector<std::string>{"main"});
    EXPECT_EQ(capability.webviews, std::vector<std::string>{"main"});
    EXPECT_EQ(capability.remote_urls, std::vector<std::string>{"https://app.vorn.example:8443/*"});
    EXPECT_TRUE(capability.description.empty());
    EXPECT_FALSE(capability.platforms);
  }
  EXPECT_EQ(permission_of,
            (std::map<std::string, std::string>{{"staff-approval", "allow-staff-login"},
                                                {"device-vault", "allow-device-vault"},
                                                {"media-controls", "allow-media-permissions"},
                                                {"desktop-updates", "allow-desktop-update"}}));
}

// The order in which the setup hook hands the grants to the shell, seen from outside: take one
// grant's permission out of the program's manifest, and the shell refuses that grant; the grants
// handed over before it admit their commands, and it and every grant after it were never added.
TEST(Grants, AreAddedInTheirOrderAndTheFirstRefusalEndsTheStep) {
  struct Row {
    const char* permission;
    const char* command;
    std::string args;
  };
  const Row rows[] = {
      {"allow-staff-login", "staff_login", R"({"operation":"pending"})"},
      {"allow-device-vault", "device_vault",
       shell::Json{{"operation", "read"}, {"slot", std::string(64, 'a')}}.dump()},
      {"allow-media-permissions", "media_permissions", R"({"operation":"status"})"},
      {"allow-desktop-update", "desktop_update", R"({"operation":"status"})"},
  };
  for (std::size_t refused = 0; refused < std::size(rows); ++refused) {
    const std::string removed = rows[refused].permission;
    ::testing::internal::CaptureStderr();
    testing::AppFixture fixture(true, false, {}, [&](shell::CompiledContext& context) {
      context.access_control.table.at(std::string(shell::kAppManifestKey))
          .permissions.erase(removed);
    });
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(fixture.run_status, 101) << removed;
    EXPECT_THAT(report, ::testing::HasSubstr("Permission " + removed + " not found"));

    // The hook stopped before its window; the page the grants are meant for, in its place.
    ASSERT_TRUE(
        fixture.app->finish_window(shell::window_builder("main", "main", testing::app_url())));
    for (std::size_t row = 0; row < std::size(rows); ++row) {
      const std::string command = rows[row].command;
      const auto reply = fixture.call(command, rows[row].args);
      const bool admitted = reply.json != rejection("Command " + command + " not allowed by ACL");
      EXPECT_EQ(admitted, row < refused)
          << command << " with " << removed << " refused: " << reply.json;
    }
  }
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
