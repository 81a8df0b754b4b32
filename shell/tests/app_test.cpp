#include "shell/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_backend.h"
#include "shell/plugins.h"

namespace shell {
namespace {

struct Built {
  FakeBackend* backend;
  std::unique_ptr<App> app;
};

Built build(Builder builder = {}, AccessControl acl = {}) {
  auto fake = std::make_unique<FakeBackend>();
  FakeBackend* backend = fake.get();
  CompiledContext context;
  context.access_control = std::move(acl);
  context.settings.identity.product_name = "Shell";
  auto app = build_app(std::move(builder), std::move(context), std::move(fake));
  return {backend, std::move(*app)};
}

TEST(App, FacilitiesAreSetUpInTheOrderAdded) {
  std::vector<std::string> order;
  Builder builder;
  for (const char* name : {"b", "a", "c"}) {
    builder.install_plugin({name, [&order, name](App&) -> Result<void> {
                              order.push_back(name);
                              return {};
                            }});
  }
  auto built = build(std::move(builder));
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(built.app->has_plugin("a"));
}

TEST(App, TheSetupHookRunsOnceWhenTheLoopStarts) {
  int runs = 0;
  Builder builder;
  builder.set_setup_hook([&](App&) -> Result<void> {
    ++runs;
    return {};
  });
  auto built = build(std::move(builder));
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(built.app->run(), 0);
  EXPECT_EQ(built.app->run(), 0);
  EXPECT_EQ(runs, 1);
}

TEST(App, SharedStateKeepsTheFirstValueOfAType) {
  auto built = build();
  built.app->put_shared_state(std::make_shared<int>(1));
  built.app->put_shared_state(std::make_shared<int>(2));
  EXPECT_EQ(*built.app->get_shared_state<int>(), 1);
  EXPECT_EQ(built.app->get_shared_state<double>(), nullptr);
}

TEST(App, PostRunsAtOnceOnTheMainThreadAndInOrderFromOthers) {
  auto built = build();
  std::vector<int> order;
  EXPECT_TRUE(built.app->post_to_event_loop([&] { order.push_back(0); }));
  EXPECT_EQ(order, std::vector<int>{0});
  std::thread other([&] {
    for (int i = 1; i <= 3; ++i)
      built.app->post_to_event_loop([&order, i] { order.push_back(i); });
  });
  other.join();
  EXPECT_EQ(order, std::vector<int>{0});
  built.backend->run_pending();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));

  built.backend->loop_ended = true;
  EXPECT_FALSE(built.app->post_to_event_loop([] {}));
}

TEST(App, QueriesFromOtherThreadsWaitForTheMainThread) {
  auto built = build();
  Result<int> answer = fail("not yet");
  std::atomic<bool> done{false};
  std::thread other([&] {
    answer = built.app->query_event_loop<int>([] { return 7; });
    done = true;
  });
  // The query waits until this thread, the loop's, runs it.
  while (!done) {
    built.backend->run_pending();
    std::this_thread::yield();
  }
  other.join();
  EXPECT_EQ(*answer, 7);
}

TEST(App, EventsReachTheirListeners) {
  auto built = build();
  std::vector<std::string> seen;
  built.app->subscribe_event("e", [&](const std::string& payload) { seen.push_back(payload); });
  built.app->emit_event("e", "one");
  built.app->emit_event("other", "two");
  EXPECT_EQ(seen, std::vector<std::string>{"one"});
}

TEST(App, SchemeUrlsBecomeTheFacilitysEventWithAJsonArray) {
  Builder builder;
  builder.install_plugin(plugins::deep_link());
  auto built = build(std::move(builder));
  std::vector<std::string> payloads;
  built.app->subscribe_event(plugins::kSchemeUrlEvent,
                             [&](const std::string& payload) { payloads.push_back(payload); });
  built.backend->deliver_scheme_urls({"getvorn://staff-sign-in/a#b", "getvorn://x"});
  EXPECT_EQ(payloads, std::vector<std::string>{R"(["getvorn://staff-sign-in/a#b","getvorn://x"])"});
}

TEST(App, LaunchUrlsAreParsedOrNothing) {
  Builder builder;
  builder.install_plugin(plugins::deep_link());
  auto plain = build(std::move(builder));
  auto none = plugins::launch_scheme_urls(*plain.app);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(App, CommandsReachTheHandlerOnlyThroughAGrant) {
  Builder builder;
  std::vector<std::string> handled;
  builder.set_command_handler([&](CommandCall call) {
    handled.push_back(call.name);
    if (call.name != "ping")
      return false;
    call.reply.resolve(
        Json{{"pong", call.webview.label()}, {"args", std::get<Json>(call.arguments)}});
    return true;
  });
  AccessControl acl;
  PermissionManifest own;
  own.permissions.emplace(
      "allow-ping", CommandPermission{"allow-ping", {"ping", "pang"}, {}, {}, {}, {}, {}, {}});
  acl.table.emplace(std::string(kAppManifestKey), std::move(own));
  acl.app_has_own_manifest = true;
  auto built = build(std::move(builder), std::move(acl));
  auto& app = *built.app;
  ASSERT_TRUE(app.finish_window(window_builder("w", "w", *parse_url("https://app.example/"))));

  auto refused = built.backend->page_call("w", "https://app.example", "ping", "{}");
  EXPECT_EQ(refused->json, R"("Command ping not allowed by ACL")");
  EXPECT_TRUE(handled.empty());

  auto grant = start_page_capability("g");
  grant.local = false;
  grant.webviews = {"w"};
  grant.permissions = {"allow-ping"};
  grant.remote_urls = std::vector<std::string>{"https://app.example/*"};
  ASSERT_TRUE(app.grant_page_capability(grant));

  auto answered = built.backend->page_call("w", "https://app.example", "ping", R"({"b":1,"a":2})");
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->ok);
  EXPECT_EQ(answered->json, R"({"args":{"a":2,"b":1},"pong":"w"})");

  auto unhandled = built.backend->page_call("w", "https://app.example", "pang", "{}");
  EXPECT_EQ(unhandled->json, R"("Command pang not found")");
  auto foreign = built.backend->page_call("w", "https://evil.example", "ping", "{}");
  EXPECT_EQ(foreign->json, R"("Command ping not allowed by ACL")");
  auto unknown_webview = built.backend->page_call("x", "https://app.example", "ping", "{}");
  EXPECT_EQ(unknown_webview->json, R"("Command ping not allowed by ACL")");
  EXPECT_EQ(handled, (std::vector<std::string>{"ping", "pang"}));
}

}  // namespace
}  // namespace shell
