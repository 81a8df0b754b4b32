// The command bridge's front door against the fake backend: whatever a page sends, its call ends
// with an answer it can read, and the bridge serves the next call.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>

#include "fake_backend.h"
#include "shell/app.h"

namespace shell {
namespace {

using namespace std::string_literals;

constexpr const char* kApp = "https://app.example";

// An application whose "main" web view shows the app origin, granted every command name the
// test lists, with the given handler.
struct Bridge {
  FakeBackend* backend = nullptr;
  std::unique_ptr<App> app;

  Bridge(const std::vector<std::string>& granted, CommandHandler handler) {
    auto fake = std::make_unique<FakeBackend>();
    backend = fake.get();
    CompiledContext context;
    PermissionManifest own;
    own.permissions.emplace("allow", CommandPermission{"allow", granted, {}, {}, {}, {}, {}, {}});
    context.access_control.table.emplace(std::string(kAppManifestKey), std::move(own));
    context.access_control.app_has_own_manifest = true;
    Builder builder;
    builder.set_command_handler(std::move(handler));
    app = std::move(*build_app(std::move(builder), std::move(context), std::move(fake)));
    auto grant = start_page_capability("g");
    grant.local = false;
    grant.webviews = {"main"};
    grant.permissions = {"allow"};
    grant.remote_urls = std::vector<std::string>{std::string(kApp) + "/*"};
    EXPECT_TRUE(app->grant_page_capability(grant));
    EXPECT_TRUE(app->finish_window(window_builder("main", "main", *parse_url(kApp))));
  }

  // The page's reply, its JSON text read back as the page reads it.
  std::pair<bool, Json> call(const std::string& command, std::string body = "{}") {
    auto reply = backend->page_call("main", kApp, command, std::move(body));
    EXPECT_TRUE(reply) << "no reply to " << command;
    if (!reply)
      return {false, Json()};
    auto parsed = Json::parse(reply->json, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << reply->json;
    return {reply->ok, parsed};
  }
};

bool echo(CommandCall call) {
  call.reply.resolve(Json{{"name", call.name}});
  return true;
}

TEST(CommandBridge, RefusalsNameTheCommandWhateverItsBytes) {
  Bridge bridge({"ping"}, echo);
  struct Case {
    std::string sent;
    std::string named;  // as the page reads it back
  };
  const Case cases[] = {
      {"\xFF", "\xEF\xBF\xBD"},                                  // no UTF-8 at all
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // an overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a UTF-16 surrogate
      {"device_vault\0"s, "device_vault\0"s},                    // a NUL kept, not cut
      {"%zz", "%zz"},                                            // no escape: as sent
      {"ping\xFF", "ping\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto [ok, reply] = bridge.call(c.sent);
    EXPECT_FALSE(ok);
    EXPECT_EQ(reply, Json("Command " + c.named + " not allowed by ACL"));
  }
  // The bridge still serves calls.
  EXPECT_EQ(bridge.call("ping"), std::make_pair(true, Json{{"name", "ping"}}));
}

TEST(CommandBridge, AnAdmittedNameThatIsNoUtf8IsNotFoundByName) {
  const std::string name = "ping\xC3";
  Bridge bridge({name}, [](CommandCall) { return false; });
  EXPECT_EQ(bridge.call(name), std::make_pair(false, Json("Command ping\xEF\xBF\xBD not found")));
}

TEST(CommandBridge, AHandlerThatThrowsFailsOnlyItsOwnCall) {
  Bridge bridge({"boom", "ping"}, [](CommandCall call) {
    if (call.name == "boom")
      throw std::runtime_error("the handler failed");
    return echo(std::move(call));
  });
  EXPECT_EQ(bridge.call("boom"), std::make_pair(false, Json("Command boom failed")));
  EXPECT_EQ(bridge.call("ping"), std::make_pair(true, Json{{"name", "ping"}}));
}

TEST(CommandBridge, ARuntimeTaskThatThrowsRejectsItsCall) {
  Bridge bridge({"later", "ping"}, [&](CommandCall call) {
    if (call.name != "later")
      return echo(std::move(call));
    call.app->runtime().spawn([call] {
      (void)call;  // the task holds the call, and with it the reply, when it fails
      throw std::logic_error("the task failed");
    });
    return true;
  });
  EXPECT_EQ(bridge.call("later"), std::make_pair(false, Json(kDroppedCallText)));
  EXPECT_EQ(bridge.call("ping"), std::make_pair(true, Json{{"name", "ping"}}));
}

TEST(CommandBridge, AnswersCarryTextThatIsNoUtf8AsReadableJson) {
  Bridge bridge({"ping"}, [](CommandCall call) {
    call.reply.resolve(Json{{"text", "caf\xE9"}});
    return true;
  });
  EXPECT_EQ(bridge.call("ping"), std::make_pair(true, Json{{"text", "caf\xEF\xBF\xBD"}}));
}

TEST(CommandBridge, ADialogAnswerThatThrowsEndsOnlyItsOwnThread) {
  Bridge bridge({}, echo);
  std::promise<void> second;
  MessageDialog dialog;
  ASSERT_TRUE(bridge.app->show_message_dialog(
      dialog, [](bool) { throw std::runtime_error("the answer failed"); }));
  ASSERT_TRUE(bridge.app->show_message_dialog(dialog, [&](bool) { second.set_value(); }));
  bridge.backend->answer_dialog(DialogAnswer{});
  bridge.backend->answer_dialog(DialogAnswer{});
  EXPECT_EQ(second.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace shell
