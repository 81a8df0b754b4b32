#include "shell/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "fake_backend.h"
#include "shell/credential_store.h"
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

// The program holds an application, never the platform behind it.
template <class A>
concept ReachesTheBackend = requires(A& app) {
  app.backend();
};
static_assert(!ReachesTheBackend<App>);

TEST(App, TheCredentialStoreIsAFacilityOfItsOwnFromAnyThread) {
  auto built = build();
  auto store = built.app->get_shared_state<CredentialStore>();
  ASSERT_NE(store, nullptr);
  std::thread([&] {
    auto entry = store->open("service", "account");
    ASSERT_TRUE(entry.ok());
    EXPECT_TRUE(store->get_secret(*entry).error().not_found());
    EXPECT_TRUE(store->set_secret(*entry, "kept").ok());
    EXPECT_EQ(*store->get_secret(*entry), "kept");
  }).join();
  using Key = std::pair<std::string, std::string>;
  EXPECT_EQ(built.backend->credentials,
            (std::map<Key, std::string>{{{"service", "account"}, "kept"}}));
  auto entry = store->open("service", "account");
  EXPECT_TRUE(store->delete_secret(*entry).ok());
  EXPECT_TRUE(store->delete_secret(*entry).error().not_found());
  EXPECT_TRUE(built.backend->credentials.empty());
}

TEST(App, NativeWindowHandleIsAskedOfTheEventLoopFromAnyThread) {
  auto built = build();
  auto window = built.app->finish_window(
      window_builder("main", "main-view", *parse_url("https://app.example/")));
  ASSERT_TRUE(window.ok());
  EXPECT_TRUE(built.app->native_window_handle(*window).ok());
  // From a worker, the question waits for the loop to answer it.
  auto from_worker =
      std::async(std::launch::async, [&] { return built.app->native_window_handle(*window); });
  while (from_worker.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
    built.backend->run_pending();
  EXPECT_TRUE(from_worker.get().ok());
  built.backend->close_window("main");
  EXPECT_FALSE(built.app->native_window_handle(*window).ok());
}

// A main-thread-only member called from another thread ends the process and names the member.
TEST(FakeBackendDeathTest, MainThreadOnlyMembersRefuseOtherThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<std::pair<const char*, std::function<void(Backend&)>>> calls = {
      {"create_window", [](Backend& b) { (void)b.create_window(WindowSpec{}); }},
      {"load_address", [](Backend& b) { (void)b.load_address("view", "https://a.example/"); }},
      {"run_script", [](Backend& b) { (void)b.run_script("view", "1"); }},
      {"window_request", [](Backend& b) { (void)b.window_request("main", WindowRequest::Show); }},
      {"native_window_handle", [](Backend& b) { (void)b.native_window_handle("main"); }},
      {"install_menu", [](Backend& b) { (void)b.install_menu(MenuBar{}, nullptr); }},
      {"show_message_dialog", [](Backend& b) { b.show_message_dialog(MessageDialog{}, nullptr); }},
      {"quit", [](Backend& b) { b.quit(1); }},
      {"claim_primary_instance", [](Backend& b) { (void)b.claim_primary_instance("a.b"); }},
  };
  for (const auto& entry : calls) {
    const char* member = entry.first;
    EXPECT_DEATH(
        {
          FakeBackend backend;
          std::thread([&] { entry.second(backend); }).join();
        },
        std::string("Backend::") + member + " was called off the main thread")
        << member;
  }
  // On the main thread the same calls go through.
  FakeBackend backend;
  for (const auto& [member, call] : calls)
    call(backend);
}

}  // namespace
}  // namespace shell
