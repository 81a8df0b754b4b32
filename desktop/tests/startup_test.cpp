/*
 * Tests how the desktop program starts: `start`, the setup hook and the second-launch callback,
 * all against a scripted fake backend. The death tests run `start` in a child process and check
 * its exit status and stderr text. A refused app origin, a missing backend and a failing setup
 * step each exit with 101; a normal run and a second instance exit with 0. The setup-hook tests
 * use AppFixture to check the shared state, plugin, menu and main-window spec the hook leaves, and
 * that grants and menu exist before the window opens. The second-launch tests run the fake's
 * pending queue until the window requests from the worker-run callback arrive.
 */
#include "main/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <optional>

#include "app_fixture.h"
#include "desktop_update/updates.h"
#include "eventually.h"
#include "facility_state.h"
#include "main/main_window.h"
#include "staff_login/handoff.h"

namespace vorn {
namespace {

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

// Returns a factory that makes a new FakeBackend on each call and lets `prepare`, when set, script
// it before handing it over; an empty `prepare` leaves the fake at its defaults.
BackendFactory fake_backend(std::function<void(shell::FakeBackend&)> prepare = {}) {
  return [prepare] {
    auto backend = std::make_unique<shell::FakeBackend>();
    if (prepare)
      prepare(*backend);
    return backend;
  };
}

TEST(StartupDeathTest, RefusedAppOriginStopsWithStatus101AndTheRefusal) {
  // The "threadsafe" style re-executes the test binary for each death test instead of only
  // forking, so the child does not inherit the parent's other threads mid-operation.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The third argument is a regular expression matched against stderr. The three refusals cover an
  // origin with a trailing path, a host that is not a public HTTPS origin, and an empty string
  // that fails to parse at all.
  EXPECT_EXIT(start("https://app.vorn.example/", fake_backend()), ExitedWithCode(101),
              "Invalid compiled desktop app origin: \"App origin cannot include a path, "
              "credentials, query, or fragment\"");
  EXPECT_EXIT(start("https://printer.local", fake_backend()), ExitedWithCode(101),
              "Invalid compiled desktop app origin: \"A public HTTPS app origin is required\"");
  EXPECT_EXIT(start("", fake_backend()), ExitedWithCode(101),
              "Invalid compiled desktop app origin: \"Invalid app origin\"");
}

TEST(StartupDeathTest, FailedBuildStopsWithStatus101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A factory that returns a null pointer stands for a platform without a backend; `start` reports
  // it and exits with 101.
  EXPECT_EXIT(start(testing::app_origin(), [] { return std::unique_ptr<shell::Backend>(); }),
              ExitedWithCode(101), "Unable to run Vorn desktop: no platform backend");
}

TEST(StartupDeathTest, SetupFailureEndsTheProgramWithItsReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With `refuse_windows` set, the fake fails the main window's creation, and the report carries
  // the setup-hook prefix ahead of the fake's own text.
  EXPECT_EXIT(start(testing::app_origin(),
                    fake_backend([](shell::FakeBackend& b) { b.refuse_windows = true; })),
              ExitedWithCode(101),
              "Failed to setup app: error encountered during setup hook: the fake backend "
              "refuses windows");
}

// An origin with an explicit port is accepted, and the run ends with the loop's status of 0.
TEST(StartupDeathTest, NormalStartRunsTheLoopAndEndsWithItsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The fake loop ends as soon as the queued work is done.
  EXPECT_EXIT(start("https://app.vorn.example:8443", fake_backend()), ExitedWithCode(0), "");
}

TEST(StartupDeathTest, SecondInstanceEndsWithStatus0BeforeSetup) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // `primary_instance = false` makes the fake report that another instance is already running.
  EXPECT_EXIT(start(testing::app_origin(), fake_backend([](shell::FakeBackend& b) {
                      b.primary_instance = false;
                      // Because any window attempt would exit with 101, a status of 0 shows that
                      // setup never ran for the second instance.
                      b.refuse_windows = true;  // a window attempt would end with 101
                    })),
              ExitedWithCode(0), "");
}

TEST(SetupHook, PutsEveryPieceInPlaceAndOpensTheMainWindowLast) {
  // What the main window's first page would meet as the window comes into being.
  std::optional<shell::FakeBackend::PageReply> call_as_the_window_opens;
  // Records whether the menu already existed at the moment the window was being created.
  bool menu_before_the_window = false;
  testing::AppFixture fixture(true, false, [&](shell::FakeBackend& fake) {
    // `creating_window` runs inside the fake's window creation, before the window exists. A
    // `page_call` made there meets the grants exactly as the window's first page would.
    fake.creating_window = [&](const shell::WindowSpec&) {
      menu_before_the_window = fake.menu.has_value();
      call_as_the_window_opens = fake.page_call("main", testing::app_origin(), "media_permissions",
                                                std::string(R"({"operation":"status"})"));
    };
  });
  // A run status of 0 means every step of the setup hook finished without error.
  ASSERT_EQ(fixture.run_status, 0);
  auto& app = *fixture.app;
  auto& backend = *fixture.backend;

  ASSERT_TRUE(app.get_shared_state<Updates>());
  // Fresh update state starts in the "idle" phase.
  EXPECT_EQ(app.get_shared_state<Updates>()->data.lock().value()->snapshot.phase, "idle");
  EXPECT_TRUE(app.has_plugin("updater"));
  ASSERT_TRUE(app.get_shared_state<Handoff>());
  // The handoff slot starts empty: no staff sign-in handoff is held at start.
  EXPECT_FALSE(**app.get_shared_state<Handoff>()->slot.lock());
  ASSERT_TRUE(backend.menu);

  ASSERT_EQ(backend.windows.size(), 1u);
  const auto& window = backend.windows.at("main");
  const auto& spec = window.spec;
  EXPECT_EQ(spec.webview_label, "main");
  // The first page is the origin with "/" appended, and the bridge script built from the app URL
  // is the only top-frame start script.
  EXPECT_EQ(spec.first_address, testing::app_origin() + "/");
  EXPECT_EQ(spec.options.title, "Vorn");
  EXPECT_TRUE(spec.options.visible);
  EXPECT_EQ(spec.options.inner_size.width, 1360);
  EXPECT_EQ(spec.options.inner_size.height, 900);
  ASSERT_TRUE(spec.options.min_inner_size);
  EXPECT_EQ(spec.options.min_inner_size->width, 760);
  EXPECT_EQ(spec.options.min_inner_size->height, 560);
  EXPECT_FALSE(spec.options.ephemeral_data);
  EXPECT_FALSE(spec.options.devtools);
  EXPECT_FALSE(spec.options.shell_drag_drop);
  EXPECT_EQ(spec.top_frame_start_scripts,
            std::vector<std::string>{page_bridge_script(testing::app_url())});
  // 4096 bytes of RGBA is 1024 pixels, for example a 32 by 32 icon.
  EXPECT_EQ(spec.icon_rgba.size(), 4096u);

  // The grants and the menu were in place before the window: its first page may call the
  // commands.
  EXPECT_TRUE(menu_before_the_window);
  ASSERT_TRUE(call_as_the_window_opens);
  // The command itself answered, with its pointer to the operating system settings, rather than
  // with an ACL refusal. This shows the grant was already in place when the window opened.
  EXPECT_EQ(call_as_the_window_opens->json,
            testing::rejection("Use your operating system's microphone and camera settings"));
}

TEST(SetupHook, EphemeralStartGrantsNothingAndHidesTheWindow) {
  testing::AppFixture fixture(/*run_setup=*/true, /*ephemeral_start=*/true);
  const auto& spec = fixture.backend->windows.at("main").spec;
  EXPECT_FALSE(spec.options.visible);
  EXPECT_TRUE(spec.options.ephemeral_data);
  // Each command answers with the ACL refusal, so none of them was granted. In the normal start,
  // media_permissions returns its own message instead.
  for (const char* command : {"staff_login", "device_vault", "media_permissions"}) {
    auto reply = fixture.call(command, R"({"operation":"status"})");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json,
              testing::rejection(std::string("Command ") + command + " not allowed by ACL"));
  }
}

TEST(SetupHook, AFailingStepEndsTheHookAndLeavesNoWindow) {
  ::testing::internal::CaptureStderr();
  // `refuse_menu` makes the menu step fail. Since the window is opened last, the hook stops before
  // any window exists.
  testing::AppFixture fixture(true, false, [](shell::FakeBackend& b) { b.refuse_menu = true; });
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fixture.run_status, 101);
  EXPECT_THAT(report, HasSubstr("Failed to setup app: error encountered during setup hook: the "
                                "fake backend refuses menus"));
  EXPECT_TRUE(fixture.backend->windows.empty());
  // What the steps before did stays in place.
  EXPECT_TRUE(fixture.app->get_shared_state<Updates>());
  EXPECT_TRUE(fixture.app->get_shared_state<Handoff>());
}

TEST(SecondLaunch, BringsTheMainWindowForwardInOrderAndIgnoresArguments) {
  testing::AppFixture fixture;
  auto& backend = *fixture.backend;
  const auto handoff = fixture.app->get_shared_state<Handoff>();
  // Marking the window minimized lets the test see the Unminimize request clear it.
  backend.windows.at("main").minimized = true;
  // An address the handoff intake would take: only a callback that leaves its arguments alone
  // keeps the slot empty.
  const std::string address =
      "getvorn://staff-sign-in/" + std::string(43, 'F') + "#" + std::string(43, 'N');
  ASSERT_TRUE(read_handoff_url(*shell::parse_url(address), "getvorn"));
  // Feeds the fake the argument list and working directory of a newly launched instance.
  backend.second_launch({"vorn-desktop", address}, "/tmp");
  // The callback runs on a worker; its requests come back to the loop.
  for (int i = 0; i < 6000 && backend.windows.at("main").requests.size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    backend.run_pending();
  }
  const auto& window = backend.windows.at("main");
  // The order is checked as well: unminimize, then show, then focus.
  EXPECT_EQ(window.requests, (std::vector<shell::WindowRequest>{shell::WindowRequest::Unminimize,
                                                                shell::WindowRequest::Show,
                                                                shell::WindowRequest::Focus}));
  EXPECT_FALSE(window.minimized);
  // Ending the application waits for its workers, so whatever the callback did is done now.
  fixture.app.reset();
  EXPECT_FALSE(**handoff->slot.lock());
}

TEST(SecondLaunch, WithoutAMainWindowChangesNothing) {
  testing::AppFixture fixture;
  auto& backend = *fixture.backend;
  // Closing "main" leaves no window with that label.
  backend.close_window("main");
  // A web view labelled "main" in a window of another label is not the main window.
  ASSERT_TRUE(fixture.app->finish_window(
      shell::window_builder("other", "main", *shell::parse_url(testing::app_origin() + "/"))));
  backend.windows.at("other").minimized = true;
  backend.windows.at("other").visible = false;
  // Calling the function directly finds no window labelled "main" and leaves "other" as it was.
  bring_main_window_forward(*fixture.app);
  // The second launch's callback runs on a worker: the real one, followed by a count that tells
  // the test it has returned. Whatever it asked of the loop is queued by then.
  auto single_instance = fixture.app->get_shared_state<shell::facility::SingleInstance>();
  ASSERT_TRUE(single_instance);
  auto callback_returned = std::make_shared<std::latch>(1);
  // The wrapper captures the registered callback before replacing it, then counts the latch down
  // only after the real callback has returned.
  single_instance->on_second_launch = [real = single_instance->on_second_launch, callback_returned](
                                          shell::App& app, std::vector<std::string> args,
                                          std::string cwd) {
    real(app, std::move(args), std::move(cwd));
    callback_returned->count_down();
  };
  backend.second_launch({"vorn-desktop"}, "/tmp");
  // `eventually` keeps running pending loop work until the latch is released. The extra
  // `run_pending` afterwards runs anything queued just before the count-down.
  ASSERT_TRUE(shell::testing::eventually([&] {
    backend.run_pending();
    return callback_returned->try_wait();
  }));
  backend.run_pending();
  const auto& other = backend.windows.at("other");
  EXPECT_TRUE(other.requests.empty());
  EXPECT_TRUE(other.minimized);
  EXPECT_FALSE(other.visible);
}

}  // namespace
}  // namespace vorn
