// The event loop and the application: start, quit status, posting from any thread, launch URLs,
// and handing a second launch to the running instance.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "backend_harness.h"
#include "gtk/glib_ownership.h"

namespace shell::gtk::testing {
namespace {

// These tests drive the backend's own loop, sometimes directly and sometimes through the harness.
// `run` calls its start callback once and returns the status given to `quit`, and `post` moves
// tasks from any thread onto the main thread in order. Members bound to the main thread abort when
// called from another thread. The opener reports a failure for an unhandled scheme, and
// `launch_urls` reads the addresses after the open-url option. A separately spawned helper with
// the same application id either hands its arguments or addresses to the running instance, which
// shows up as recorded "launch:" or "urls:" events, or runs on its own, which its exit status
// reports.
TEST(Loop, StartedRunsOnceOnTheMainThreadAndQuitGivesTheStatus) {
  BackendHarness harness;
  Backend& backend = harness.backend();
  int started = 0;
  const int status = backend.run([&] {
    ++started;
    EXPECT_TRUE(backend.is_main_thread());
    backend.quit(7);
  });
  EXPECT_EQ(status, 7);
  EXPECT_EQ(started, 1);
  // The loop has ended: a task is refused, and dropped rather than kept.
  auto capture = std::make_shared<int>(0);
  EXPECT_FALSE(backend.post([capture] {}));
  // A use count of one means the refused post destroyed its copy of the task, together with that
  // copy's share of the pointer.
  EXPECT_EQ(capture.use_count(), 1);
}

// The loop and the toolkit belong to the main thread: a member that touches them, called from
// another thread, ends the process and names itself, before it touches anything.
TEST(LoopDeathTest, MainThreadOnlyMembersRefuseOtherThreads) {
  // The "threadsafe" style runs each death check in a freshly started copy of the test program,
  // which suits a statement that starts its own thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The arguments are trivial because the main-thread check must fire before any of them is used.
  const std::vector<std::pair<const char*, std::function<void(Backend&)>>> calls = {
      {"run", [](Backend& b) { (void)b.run([] {}); }},
      {"quit", [](Backend& b) { b.quit(1); }},
      {"claim_primary_instance", [](Backend& b) { (void)b.claim_primary_instance("a.b"); }},
      {"create_window", [](Backend& b) { (void)b.create_window(WindowSpec{}); }},
      {"load_address", [](Backend& b) { (void)b.load_address("main-view", "https://a.test/"); }},
      {"run_script", [](Backend& b) { (void)b.run_script("main-view", "1"); }},
      {"window_request", [](Backend& b) { (void)b.window_request("main", WindowRequest::Show); }},
      {"native_window_handle", [](Backend& b) { (void)b.native_window_handle("main"); }},
      {"install_menu", [](Backend& b) { (void)b.install_menu(MenuBar{}, nullptr); }},
      {"show_message_dialog", [](Backend& b) { b.show_message_dialog(MessageDialog{}, nullptr); }},
  };
  for (const auto& entry : calls) {
    const char* member = entry.first;
    // Each child builds its own harness and calls the member from a new thread. The expected text
    // is matched against its error output, e.g. "Backend::quit was called off the main thread".
    EXPECT_DEATH(
        {
          BackendHarness harness;
          std::thread([&] { entry.second(harness.backend()); }).join();
        },
        std::string("Backend::") + member + " was called off the main thread")
        << member;
  }
}

TEST(Loop, PostsFromOtherThreadsRunOnTheMainThreadInTheirOrder) {
  BackendHarness harness;
  constexpr int kTasks = 300;
  std::vector<std::pair<int, int>> ran;  // (thread, index), touched on the main thread only
  // Read after the loop has ended, so it is atomic in case a task ran on another thread.
  std::atomic<int> off_main{0};

  harness.drive([&] {
    auto poster = [&](int thread) {
      for (int i = 0; i < kTasks; ++i) {
        // thread and i are captured by value because the task runs after this iteration has ended.
        ASSERT_TRUE(harness.backend().post([&, thread, i] {
          if (!harness.backend().is_main_thread())
            ++off_main;
          ran.emplace_back(thread, i);
        }));
      }
    };
    // The two threads interleave freely; only the order within each thread is checked below.
    std::thread first(poster, 0);
    std::thread second(poster, 1);
    first.join();
    second.join();
    harness.on_main([] {});  // after everything posted before it
    harness.on_main([&] {
      ASSERT_EQ(ran.size(), 2u * kTasks);
      // next[t] counts the tasks already seen from thread t, so thread 0's indices must come 0, 1,
      // 2… whatever thread 1's tasks fall between them.
      int next[2] = {0, 0};
      for (const auto& [thread, index] : ran)
        EXPECT_EQ(index, next[thread]++);
      // On the main thread a post runs before it returns.
      bool ran_at_once = false;
      EXPECT_TRUE(harness.backend().post([&] { ran_at_once = true; }));
      EXPECT_TRUE(ran_at_once);
    });
  });
  // Checked after drive has returned, once no task can still run.
  EXPECT_EQ(off_main, 0);
}

TEST(Opener, AnswersFromAnyThreadWhetherAHandlerOpenedTheAddress) {
  BackendHarness harness;
  harness.drive([&] {
    // A made-up scheme has no handler, so opening must fail with a message that names the address.
    auto opened = harness.backend().open_with_default_handler("vorn-no-such-scheme://x");
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error().message.find("vorn-no-such-scheme://x"), std::string::npos);
  });
}

struct LaunchCase {
  const char* name;
  // The whole command line, the program name included.
  std::vector<std::string> args;
  // The addresses launch_urls must return, in order.
  std::vector<std::string> urls;
};

class LaunchUrls : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchUrls, AreTheArgumentsAfterTheOpenUrlOption) {
  // The harness starts the backend with this case's command line.
  BackendHarness harness(GetParam().args);
  EXPECT_EQ(harness.backend().launch_urls(), GetParam().urls);
}

// Everything after the option is an address, and nothing before it is. An option with nothing
// after it gives none, and the option as argv[0] is only the program name.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, LaunchUrls,
    ::testing::Values(
        LaunchCase{"none", {"vorn"}, {}},
        LaunchCase{"other_arguments", {"vorn", "--verbose", "vorn://x"}, {}},
        LaunchCase{"one", {"vorn", "--shell-open-url", "vorn://open?id=1"}, {"vorn://open?id=1"}},
        LaunchCase{"several",
                   {"vorn", "-v", "--shell-open-url", "vorn://a", "vorn://b"},
                   {"vorn://a", "vorn://b"}},
        LaunchCase{"option_without_url", {"vorn", "--shell-open-url"}, {}},
        LaunchCase{"program_named_like_the_option", {"--shell-open-url"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the second-launch program; its exit status (0 handed over, 10 first instance).
int second_launch(const std::string& app_id, const std::vector<std::string>& args,
                  const std::string& directory, const char* bus_address = nullptr) {
  // The helper is given the application id, then the arguments to pass on.
  std::vector<std::string> argv_text{SHELL_SECOND_LAUNCH, app_id};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // g_spawn_sync takes a null-terminated char* array; the pointers stay valid because argv_text is
  // not changed after this.
  std::vector<char*> argv;
  for (auto& arg : argv_text)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  GUnique<gchar*> env(g_get_environ());
  if (bus_address)
    env.reset(g_environ_setenv(env.release(), "DBUS_SESSION_BUS_ADDRESS", bus_address, TRUE));
  int wait_status = -1;
  GErrorOut error;
  // Runs the helper in `directory` and waits for it, leaving its raw wait status in wait_status.
  const bool spawned = g_spawn_sync(directory.c_str(), argv.data(), env.get(), G_SPAWN_DEFAULT,
                                    nullptr, nullptr, nullptr, nullptr, &wait_status, error.out());
  if (!spawned) {
    ADD_FAILURE() << error.message();
    return -1;
  }
  // A helper killed by a signal also gives -1, so it is never taken for 0 or 10.
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

TEST(SingleInstance, ASecondLaunchIsHandedToTheRunningInstance) {
  BackendHarness harness;
  // The test process becomes the primary instance for the harness's id; *primary is true only if
  // the claim succeeded.
  auto primary = harness.backend().claim_primary_instance(harness.app_id());
  ASSERT_TRUE(primary.ok()) << primary.error().message;
  ASSERT_TRUE(*primary);
  // The helper runs in this directory, which the instance reports after "@".
  const std::string directory = std::filesystem::temp_directory_path().string();

  harness.drive([&] {
    // The instance records the arguments joined by "|", then "@" and the working directory, e.g.
    // "launch:vorn-second|--flag|value with space@/tmp". The space stays inside its argument.
    EXPECT_EQ(second_launch(harness.app_id(), {"--flag", "value with space"}, directory), 0);
    EXPECT_TRUE(harness.wait_event("launch:vorn-second|--flag|value with space@" + directory));

    // Addresses after the option arrive as one "urls:" event, joined by "|".
    EXPECT_EQ(second_launch(harness.app_id(), {"--shell-open-url", "vorn://a/b?c=1", "vorn://x"},
                            directory),
              0);
    EXPECT_TRUE(harness.wait_event("urls:vorn://a/b?c=1|vorn://x"));
    // Scheme addresses are no plain second launch.
    auto events = harness.events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.starts_with("launch:"); }),
              1);

    // The desktop entry started from a menu: its %u is empty, and that is a plain second launch.
    EXPECT_EQ(second_launch(harness.app_id(), {"--shell-open-url"}, directory), 0);
    EXPECT_TRUE(harness.wait_event("launch:vorn-second|--shell-open-url@" + directory));
    events = harness.events();
    // The empty-option launch must not add a second "urls:" event.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.starts_with("urls:"); }),
              1);
  });
}

TEST(SingleInstance, WithoutASessionBusTheLaunchRunsOnItsOwn) {
  BackendHarness harness;
  ASSERT_TRUE(*harness.backend().claim_primary_instance(harness.app_id()));
  harness.drive([&] {
    // A bus address that leads nowhere keeps the helper from reaching the running instance, so it
    // runs as the first instance and exits with 10.
    EXPECT_EQ(second_launch(harness.app_id(), {}, "/", "unix:path=/nonexistent/bus"), 10);
  });
  // Nothing reached the running instance.
  EXPECT_TRUE(harness.events().empty());
}

}  // namespace
}  // namespace shell::gtk::testing
