// The command bridge's front door against the fake backend: whatever a page sends, its call ends
// with an answer it can read, and the bridge serves the next call.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <stdexcept>
#include <string>

#include "eventually.h"
#include "fake_backend.h"
#include "shell/app.h"

namespace shell {
namespace {

using namespace std::string_literals;

constexpr const char* kApp = "https://app.example";

// An application whose "main" web view shows the app origin, granted every command name the
// test lists, with the given handler.
struct Bridge {
  // The test's only handle on the fake backend, whose unique_ptr is handed to build_app; it lets a
  // test send page calls and answer dialogs after the app is built.
  FakeBackend* backend = nullptr;
  std::unique_ptr<App> app;

  // The steps run in order: an own manifest with one permission "allow" naming the granted
  // commands, the handler on the builder, then a remote page capability tying "allow" to the
  // "main" web view, then the "main" window that shows kApp.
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
    // The capability covers remote pages only, limited to the "main" web view and kApp's URLs, so
    // calls from another web view or origin fall outside it, as
    // ARefusedCallerIsJudgedBeforeItsArguments checks.
    grant.local = false;
    grant.webviews = {"main"};
    grant.permissions = {"allow"};
    grant.remote_urls = std::vector<std::string>{std::string(kApp) + "/*"};
    EXPECT_TRUE(app->grant_page_capability(grant));
    EXPECT_TRUE(app->finish_window(window_builder("main", "main", *parse_url(kApp))));
  }

  // The page's reply, its JSON text read back as the page reads it.
  std::pair<bool, Json> call(const std::string& command, std::string body = "{}") {
    // Sends the command as the page in "main" at kApp would, then parses the reply without letting
    // the parse throw; is_discarded catches text the page could not read and prints the raw reply
    // instead of aborting the test.
    auto reply = backend->page_call("main", kApp, command, std::move(body));
    EXPECT_TRUE(reply) << "no reply to " << command;
    // With no reply there is nothing to parse; the false flag and empty Json make the caller's
    // comparison fail as well.
    if (!reply)
      return {false, Json()};
    auto parsed = Json::parse(reply->json, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << reply->json;
    return {reply->ok, parsed};
  }
};

// Answers every call with its own name, so a reply {"name": X} proves the handler saw the command
// as X; returning true says the name was handled, while returning false gets "not found" (see
// AnAdmittedNameThatIsNoUtf8IsNotFoundByName).
bool echo(CommandCall call) {
  call.reply.resolve(Json{{"name", call.name}});
  return true;
}

// Only "ping" is granted, so each name is refused by the ACL, and the refusal text must still
// parse: byte sequences that are no UTF-8 come back replaced, a NUL stays in the name, and percent
// text is not decoded on this path.
TEST(CommandBridge, RefusalsNameTheCommandWhateverItsBytes) {
  Bridge bridge({"ping"}, echo);
  struct Case {
    std::string sent;
    std::string named;  // as the page reads it back
  };
  // The s suffix is needed for the NUL case: built from a plain literal, the std::string would end
  // at the NUL.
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

// The ACL admits these exact bytes, so the call reaches the handler; the handler's false becomes
// "not found", with the stray byte replaced in the text.
TEST(CommandBridge, AnAdmittedNameThatIsNoUtf8IsNotFoundByName) {
  const std::string name = "ping\xC3";
  Bridge bridge({name}, [](CommandCall) { return false; });
  EXPECT_EQ(bridge.call(name), std::make_pair(false, Json("Command ping\xEF\xBF\xBD not found")));
}

// The throw is caught for this call alone: the page hears a fixed "Command boom failed", not the
// exception's message, and the next ping is served normally.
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
    // The handler returns true at once and leaves the answer to a runtime task; when the task
    // throws, the call it captured is destroyed unanswered, so the page hears kDroppedCallText
    // rather than waiting forever.
    call.app->runtime().spawn([call] {
      (void)call;  // the task holds the call, and with it the reply, when it fails
      throw std::logic_error("the task failed");
    });
    return true;
  });
  EXPECT_EQ(bridge.call("later"), std::make_pair(false, Json(kDroppedCallText)));
  EXPECT_EQ(bridge.call("ping"), std::make_pair(true, Json{{"name", "ping"}}));
}

// The handler's answer holds a lone byte that is no UTF-8; the reply's JSON is rewritten with it
// replaced, so the page can still parse it.
TEST(CommandBridge, AnswersCarryTextThatIsNoUtf8AsReadableJson) {
  Bridge bridge({"ping"}, [](CommandCall call) {
    call.reply.resolve(Json{{"text", "caf\xE9"}});
    return true;
  });
  EXPECT_EQ(bridge.call("ping"), std::make_pair(true, Json{{"text", "caf\xEF\xBF\xBD"}}));
}

// No commands are granted, since only dialogs are used. The first dialog's answer callback throws;
// the second callback must still run within kWaitBound, a bound that turns a hang into a failure.
TEST(CommandBridge, ADialogAnswerThatThrowsEndsOnlyItsOwnThread) {
  Bridge bridge({}, echo);
  std::promise<void> second;
  MessageDialog dialog;
  ASSERT_TRUE(bridge.app->show_message_dialog(
      dialog, [](bool) { throw std::runtime_error("the answer failed"); }));
  ASSERT_TRUE(bridge.app->show_message_dialog(dialog, [&](bool) { second.set_value(); }));
  bridge.backend->answer_dialog(DialogAnswer{});
  bridge.backend->answer_dialog(DialogAnswer{});
  EXPECT_EQ(second.get_future().wait_for(testing::kWaitBound), std::future_status::ready);
}

// Names read from a raw request path drop the leading slash and decode an escape only when two hex
// digits follow, so %zz, a trailing % and %4 stay as sent, %00 yields a NUL kept in the name, and
// each is refused by name.
TEST(CommandBridge, RawPathsKeepEveryByteOfTheName) {
  Bridge bridge({"ping"}, echo);
  const std::pair<std::string, std::string> cases[] = {
      {"/%zz", "%zz"},         {"/device_vault%00", "device_vault\0"s},
      {"/ping%", "ping%"},     {"/ping%4", "ping%4"},
      {"/%70ing%20", "ping "},
  };
  for (const auto& [path, named] : cases) {
    auto reply = bridge.backend->bridge_request({"main", kApp, "POST", path, "", "{}"});
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(Json::parse(reply->json), Json("Command " + named + " not allowed by ACL")) << path;
  }
  // The escaped spelling of the granted name decodes to "ping" and reaches the handler, so
  // decoding happens before the ACL check.
  auto escaped = bridge.backend->bridge_request({"main", kApp, "POST", "/%70ing", "", "{}"});
  EXPECT_EQ(Json::parse(escaped->json), (Json{{"name", "ping"}}));
}

// The caller is judged before its arguments are looked at: a refused caller hears it is not
// allowed, whatever it sent, never that its arguments are too long.
TEST(CommandBridge, ARefusedCallerIsJudgedBeforeItsArguments) {
  Bridge bridge({"ping"}, echo);
  // A second window, "side", is a web view the shell knows but the grant does not cover.
  bridge.app->finish_window(window_builder("side", "side", *parse_url(kApp))).value();
  // A 1 MiB body, far over the argument limit: every caller below must still get 400 and the ACL
  // text, never 413, because the caller is checked first.
  const std::string big(1 << 20, ' ');
  struct Caller {
    const char* why;
    std::string webview;
    std::string origin;
  };
  const Caller callers[] = {
      {"an opaque origin", "main", "null"},
      {"no Origin at all", "main", ""},
      {"another origin", "main", "https://other.example"},
      {"the same host over http", "main", "http://app.example"},
      {"a page the shell serves itself", "main", "shell-asset://localhost"},
      {"another web view", "side", kApp},
      {"no web view of the shell", "", kApp},
      {"a web view the shell does not know", "gone", kApp},
  };
  for (const auto& caller : callers) {
    auto reply =
        bridge.backend->bridge_request({caller.webview, caller.origin, "POST", "/ping", "", big});
    ASSERT_TRUE(reply) << caller.why;
    EXPECT_EQ(reply->status, 400u) << caller.why;
    EXPECT_EQ(Json::parse(reply->json), Json("Command ping not allowed by ACL")) << caller.why;
  }
}

// The limit counts decoded bytes; text that could only decode to more is refused undecoded.
TEST(CommandBridge, ArgumentsOverTheLimitAreRefused) {
  Bridge bridge({"ping"}, echo);
  const auto padded = [](std::string text, std::size_t size) {
    text.resize(size, ' ');
    return text;
  };
  // Starts at the two bytes "{}" and adds one "%20" (three bytes of text, one decoded) for each
  // byte still missing, so it decodes to exactly kMaxCallArgumentBytes bytes; with a limit of 4 it
  // would read "{}%20%20".
  std::string escaped_at_limit = "{}";
  for (std::size_t i = 2; i < kMaxCallArgumentBytes; ++i)
    escaped_at_limit += "%20";
  struct Case {
    const char* what;
    std::string arguments;
    unsigned status;
  };
  // The padding is spaces, which JSON allows after a value, so the bodies at the limit still parse
  // and reach the echo handler.
  const Case cases[] = {
      {"plain text at the limit", padded("{}", kMaxCallArgumentBytes), 200},
      {"escaped text decoding to the limit", escaped_at_limit, 200},
      {"one byte over", padded("{}", kMaxCallArgumentBytes + 1), 413},
      {"one escaped byte over", escaped_at_limit + "%20", 413},
      {"a megabyte", std::string(1 << 20, ' '), 413},
  };
  for (const auto& each : cases) {
    auto reply =
        bridge.backend->bridge_request({"main", kApp, "POST", "/ping", "", each.arguments});
    ASSERT_TRUE(reply) << each.what;
    EXPECT_EQ(reply->status, each.status) << each.what;
    // A 200 must carry the echo; a 413 carries the fixed refusal, whose text names the limit in
    // bytes.
    const Json expected =
        each.status == 200
            ? Json{{"name", "ping"}}
            : Json("Command ping refused: its arguments are larger than 65536 bytes");
    EXPECT_EQ(Json::parse(reply->json), expected) << each.what;
  }
}

// A call its handler drops unanswered still ends with an answer the page can read.
TEST(CommandBridge, ACallDroppedUnansweredIsRejectedReadably) {
  // "drop" returns true without touching the reply; when the reply is destroyed unanswered, the
  // page still gets status 400, kDroppedCallText and the CORS header for kApp, without which its
  // fetch could not read the answer.
  Bridge bridge({"ping", "drop"}, [](CommandCall call) {
    if (call.name == "drop")
      return true;  // the reply goes out of scope unanswered
    return echo(std::move(call));
  });
  auto dropped = bridge.backend->page_call("main", kApp, "drop", "{}");
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->status, 400u);
  EXPECT_EQ(Json::parse(dropped->json), Json(kDroppedCallText));
  const std::pair<std::string, std::string> cors{"Access-Control-Allow-Origin", kApp};
  EXPECT_NE(std::find(dropped->headers.begin(), dropped->headers.end(), cors),
            dropped->headers.end());
  EXPECT_EQ(bridge.call("ping"), std::make_pair(true, Json{{"name", "ping"}}));
}

// The request's head (method and query) is answered before any ACL or origin check: a preflight
// from the opaque origin "null" still gets 204, and GET gets 405 with a fixed text.
TEST(CommandBridge, TheHeadIsAnsweredBeforeAnyCheck) {
  Bridge bridge({"ping"}, [](CommandCall call) {
    // Answers with the kind of arguments it received, so each request below shows whether the
    // bridge passed its body on as JSON or as raw bytes.
    call.reply.resolve(std::holds_alternative<Json>(call.arguments) ? Json("json") : Json("bytes"));
    return true;
  });
  // A preflight, should an engine send one, allows the arguments header.
  auto preflight = bridge.backend->bridge_request({"main", "null", "OPTIONS", "/ping", "", ""});
  EXPECT_EQ(preflight->status, 204u);
  const std::pair<std::string, std::string> allows{"Access-Control-Allow-Headers",
                                                   kCallArgumentsHeader};
  EXPECT_NE(std::find(preflight->headers.begin(), preflight->headers.end(), allows),
            preflight->headers.end());
  auto get = bridge.backend->bridge_request({"main", kApp, "GET", "/ping", "", ""});
  EXPECT_EQ(get->status, 405u);
  EXPECT_EQ(get->json, R"("page calls use POST")");
  // A bytes flag in the query, whether plain or escaped and not the first pair, makes the body raw
  // bytes, so the malformed "{" reaches the handler instead of failing as JSON.
  for (const char* query : {"bytes=1", "a=b&bytes=%31"}) {
    auto bytes = bridge.backend->bridge_request({"main", kApp, "POST", "/ping", query, "{"});
    EXPECT_EQ(bytes->json, R"("bytes")") << query;
  }
  auto malformed = bridge.backend->bridge_request({"main", kApp, "POST", "/ping", "", "{"});
  EXPECT_EQ(Json::parse(malformed->json), Json("invalid args for command `ping`: malformed JSON"));
  // An empty body counts as JSON arguments (the handler says "json"), not as malformed text.
  auto empty = bridge.backend->bridge_request({"main", kApp, "POST", "/ping", "", ""});
  EXPECT_EQ(empty->json, R"("json")");
}

}  // namespace
}  // namespace shell
