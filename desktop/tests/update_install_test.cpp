// The install operation of the update flow, through desktop_update: the restart question, the
// re-check of the page, the package taken out of the state, the install job on the blocking pool
// (the real signature test, a scripted installation) and the restart, with what each outcome
// leaves in the state.
#include "desktop_update/native/update_install.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include "app_fixture.h"
#include "desktop_update/restart_dialog.h"
#include "eventually.h"
#include "updater/minisign_signer.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// The bytes each test holds as the downloaded package and, by default, signs. The scripted install
// copies them into `installed_bytes`, so equality shows the held package reached the installation
// unchanged.
constexpr const char* kPackage = "the bundle archive, as downloaded";

// Wraps an AppFixture with a real signing key and scripted install and restart actions, and counts
// what those actions did. Each test builds its own, so the counters start at zero.
struct InstallFixture {
  testing::AppFixture fixture;
  // This initializer reads `fixture`, so `fixture` must stay declared before it.
  std::shared_ptr<Updates> updates = fixture.app->get_shared_state<Updates>();
  shell::updater::testing::MinisignKey key;

  // The scripted installation and restart.
  std::function<shell::Result<void>()> install_outcome = [] { return shell::Result<void>{}; };
  // The counters are atomic because the install action runs on the blocking pool while the test
  // thread reads them.
  std::atomic<int> installs{0};
  std::atomic<int> restarts{0};
  std::string installed_bytes;
  // Operations other than install are only recorded here and finished at once, never run.
  std::vector<UpdateOperation> other_flows;
  // Runs on the event loop's thread as the install starts, after desktop_update's own checks.
  std::function<void()> as_install_starts;

  // Only `install` and `restart` are set. The signature test stays the real one, so a held package
  // that differs from the signed bytes is refused before `install` runs.
  InstallActions actions() {
    InstallActions actions;  // the real signature test
    actions.install = [this](const shell::updater::Update&, shell::updater::Package& package) {
      ++installs;
      // The blocks are appended in order, so `installed_bytes` is the whole package as
      // installation received it.
      for (const auto& block : package.blocks())
        installed_bytes.append(block.begin(), block.end());
      return install_outcome();
    };
    actions.restart = [this](shell::App&) { ++restarts; };
    return actions;
  }

  // What a download leaves: the update, signed over `signed_bytes`, and the held package.
  void hold(const std::string& held_bytes, const std::string& signed_bytes = kPackage) {
    shell::updater::Update update;
    update.version = "0.3.0";
    update.current_version = "0.2.7";
    update.download_url = *shell::parse_url("https://updates.vorn.test/Vorn.app.tar.gz");
    update.public_key = key.public_key();
    // Signing `signed_bytes` rather than `held_bytes` lets a caller hold bytes that do not match
    // the signature.
    update.signature = key.sign(signed_bytes, "timestamp:1\tfile:Vorn.app.tar.gz\tversion:0.3.0");
    shell::updater::Package package;
    package.append(held_bytes);
    // The four fields change under one lock, so a reader never sees a half-set ready state.
    auto held = updates->data.lock();
    (*held)->snapshot.phase = "ready";
    (*held)->snapshot.version = "0.3.0";
    (*held)->pending_update = std::move(update);
    (*held)->verified_package = std::move(package);
  }

  struct Answer {
    // Stays false if the reply callback never ran, so a default Answer means no reply came.
    bool answered = false;
    bool ok = false;
    std::string json;
  };

  // Calls desktop_update with `operation` on a worker, as the dispatcher does, and drives the
  // event loop until the call ends; `answer` is given to the restart dialog once it shows,
  // after `before_answer` has run.
  Answer call(const std::string& operation, std::optional<shell::DialogAnswer> answer,
              std::function<void()> before_answer = {}) {
    // Shared with the reply callback, which keeps its own reference wherever it is called from.
    auto result = std::make_shared<Answer>();
    shell::CommandCall call;
    call.app = fixture.app.get();
    call.name = "desktop_update";
    call.webview = *fixture.app->find_webview("main");
    call.arguments = shell::Json{{"operation", operation}};
    call.reply = shell::Reply([result](bool ok, std::string json) {
      *result = {true, ok, std::move(json)};
    });
    // Stands in for the dispatcher's flow runner. Install runs the real `install` with the
    // scripted actions, after the optional start hook has run on the loop's thread.
    auto flow = [this](UpdateOperation op, shell::App& app, std::shared_ptr<Updates> state,
                       std::optional<shell::updater::Update> pending, UpdateFlowDone done) {
      if (op != UpdateOperation::Install) {
        other_flows.push_back(op);
        return done({});
      }
      if (as_install_starts)
        (void)app.query_event_loop<bool>([this] {
          as_install_starts();
          return true;
        });
      install(app, std::move(state), std::move(pending), std::move(done), actions());
    };
    // The worker captures by reference. The wait at the end of this function keeps the references
    // alive until the worker has finished, even after a timeout.
    auto worker = std::async(std::launch::async, [&, call = std::move(call)]() mutable {
      desktop_update(std::move(call), flow, [] { return std::chrono::steady_clock::now(); });
    });
    // Earlier calls on the same fixture have already shown dialogs, so only a count above this one
    // means this call showed its own.
    const std::size_t shown_before = fixture.backend->dialogs_shown.size();
    const auto deadline = std::chrono::steady_clock::now() + shell::testing::kWaitBound;
    // Runs loop work about every millisecond until the worker ends or `kWaitBound` passes.
    while (worker.wait_for(1ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
      fixture.backend->run_pending();
      if (answer && fixture.backend->dialogs_shown.size() > shown_before) {
        if (before_answer)
          before_answer();
        fixture.backend->answer_dialog(*answer);
        // Cleared so the answer is given only once, even if another dialog appears.
        answer.reset();
      }
    }
    EXPECT_EQ(worker.wait_for(0s), std::future_status::ready) << "the call did not end";
    // Still needed after a timeout: the worker must end before `result` is read and the captured
    // references go out of scope.
    worker.wait();
    return *result;
  }

  // The snapshot and pending update are copied under the lock. The package is only marked present
  // with an empty one, so tests can check its presence but not its contents.
  UpdatesData state() {
    auto held = updates->data.lock();
    UpdatesData copy;
    copy.snapshot = (*held)->snapshot;
    copy.pending_update = (*held)->pending_update;
    if ((*held)->verified_package)
      copy.verified_package.emplace();
    return copy;
  }
};

const shell::DialogAnswer kRestart{std::string(kRestartLabel)};
const shell::DialogAnswer kNotNow{std::string(kNotNowLabel)};
// No label, as when the dialog is closed without pressing a button.
const shell::DialogAnswer kEscape{std::nullopt};

TEST(UpdateInstall, DecliningKeepsThePackageReady) {
  // Three ways of declining: the "Not now" button, Escape, and an OK answer that carries no button
  // label. Each must leave the update ready and uninstalled.
  for (const auto& [name, given] :
       {std::pair{"Not now", kNotNow}, std::pair{"closed with Escape", kEscape},
        std::pair{"a plain OK", shell::DialogAnswer{std::nullopt, true}}}) {
    SCOPED_TRACE(name);
    InstallFixture f;
    f.hold(kPackage);
    auto answer = f.call("install", given);
    EXPECT_TRUE(answer.ok);
    // The reply is the unchanged ready snapshot, with 0 downloaded and a null total.
    EXPECT_EQ(answer.json,
              R"({"phase":"ready","currentVersion":"0.2.7","version":"0.3.0","downloaded":0,)"
              R"("total":null,"message":null})");
    auto state = f.state();
    EXPECT_TRUE(state.verified_package);
    EXPECT_TRUE(state.pending_update);
    EXPECT_EQ(f.installs, 0);
    EXPECT_EQ(f.restarts, 0);

    // Asked again on the next install.
    f.call("install", kNotNow);
    // The second install shows the dialog again, so the earlier decline was not remembered.
    EXPECT_EQ(f.fixture.backend->dialogs_shown.size(), 2u);
  }
}

TEST(UpdateInstall, ConfirmedInstallsTheHeldPackageAndRestartsWithoutAReply) {
  InstallFixture f;
  f.hold(kPackage);
  auto answer = f.call("install", kRestart);

  ASSERT_EQ(f.fixture.backend->dialogs_shown.size(), 1u);
  EXPECT_EQ(f.fixture.backend->dialogs_shown[0].title, "Restart Vorn to update?");
  // The dialog is parented to the main window.
  EXPECT_EQ(f.fixture.backend->dialogs_shown[0].parent_window, "main");
  EXPECT_EQ(f.installs, 1);
  EXPECT_EQ(f.installed_bytes, kPackage);
  EXPECT_EQ(f.restarts, 1);
  // No snapshot goes back: in the program the process is replaced before any reply. (Here the
  // scripted restart returns, and the shell rejects the call it was left with.)
  EXPECT_FALSE(answer.ok);
  auto state = f.state();
  EXPECT_FALSE(state.verified_package) << "the package was taken out before the installation";
  // The phase stays "installing" only because the scripted restart returns instead of replacing
  // the process.
  EXPECT_EQ(state.snapshot.phase, "installing");
}

TEST(UpdateInstall, WithoutTheMainWindowsHandleTheDialogHasNoParent) {
  InstallFixture f;
  // The fake fails to give the main window's native handle. The dialog is still shown, without a
  // parent, and the restart still happens.
  f.fixture.backend->native_handle_fails = true;
  f.hold(kPackage);
  f.call("install", kRestart);
  ASSERT_EQ(f.fixture.backend->dialogs_shown.size(), 1u);
  EXPECT_EQ(f.fixture.backend->dialogs_shown[0].parent_window, std::nullopt);
  EXPECT_EQ(f.restarts, 1);
}

TEST(UpdateInstall, FailuresAndWhatTheyLeave) {
  // `prepare` runs before the call and `before_answer` just before the dialog is answered. The
  // remaining fields are what each case must leave behind.
  struct Case {
    const char* name;
    std::function<void(InstallFixture&)> prepare;  // before the call
    std::function<void(InstallFixture&)> before_answer;
    std::optional<shell::DialogAnswer> answer;
    const char* message;
    const char* phase;
    bool package_held;
    int installs;
  };
  auto navigate = [](std::string address) {
    return [address](InstallFixture& f) { f.fixture.backend->navigate("main", address); };
  };
  const Case cases[] = {
      {"no main window",
       [](InstallFixture& f) {
         // The window closes on the loop after desktop_update's own checks, so no dialog is
         // expected and no answer is given.
         f.as_install_starts = [&f] { f.fixture.backend->close_window("main"); };
       },
       {},
       std::nullopt,
       "Vorn window unavailable",
       "ready",
       true,
       0},
      {"left the app origin while the dialog was open",
       {},
       navigate("https://foreign.vorn.test/"),
       kRestart,
       "Vorn navigated away. Please try updating again.",
       "ready",
       true,
       0},
      {"a user name in the page's address",
       {},
       navigate("https://user@" + testing::app_origin().substr(8) + "/"),
       kRestart,
       "Vorn navigated away. Please try updating again.",
       "ready",
       true,
       0},
      {"the job did not run to its end",
       [](InstallFixture& f) {
         // A throw from the job counts as the job not running to its end. The package was already
         // taken out, so the phase falls back to "available".
         f.install_outcome = []() -> shell::Result<void> {
           throw std::runtime_error("the installer broke down");
         };
       },
       {},
       kRestart,
       "Couldn't start the update. Please download it again.",
       "available",
       false,
       1},
      {"the installation failed",
       [](InstallFixture& f) { f.install_outcome = [] { return shell::fail("disk full"); }; },
       {},
       kRestart,
       "Couldn't install the update. Please download it again.",
       "available",
       false,
       1},
      {"the package no longer passes the signature test",
       [](InstallFixture& f) { f.hold("the bundle archive, changed since"); },
       {},
       kRestart,
       "Couldn't install the update. Please download it again.",
       "available",
       false,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    f.hold(kPackage);
    if (c.prepare)
      c.prepare(f);
    auto answer = f.call("install", c.answer,
                         c.before_answer ? [&] { c.before_answer(f); } : std::function<void()>{});
    EXPECT_TRUE(answer.ok) << answer.json;
    auto state = f.state();
    EXPECT_EQ(state.snapshot.phase, c.phase);
    EXPECT_EQ(state.snapshot.message, c.message);
    EXPECT_EQ(state.verified_package.has_value(), c.package_held);
    EXPECT_TRUE(state.pending_update) << "the update stays pending";
    EXPECT_EQ(f.installs, c.installs);
    EXPECT_EQ(f.restarts, 0);
    // Every failure still replies successfully, and the reply is exactly the stored snapshot.
    EXPECT_EQ(answer.json, snapshot_json(state.snapshot));
    // Once the package is gone, a download goes straight to the flow without waiting.
    if (!c.package_held) {
      // Downloaded again at once: the check's limit does not hold downloads off.
      f.call("download", std::nullopt);
      EXPECT_EQ(f.other_flows, std::vector<UpdateOperation>{UpdateOperation::Download});
    }
  }
}

TEST(UpdateInstall, ADialogThatCannotBeShownCountsAsDeclined) {
  InstallFixture f;
  f.hold(kPackage);
  // With the loop ended, the dialog cannot be shown. This counts as a decline: the phase stays
  // ready, no message is set, and the package is kept.
  f.fixture.backend->loop_ended = true;
  auto answer = f.call("install", std::nullopt);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(f.state().snapshot.phase, "ready");
  EXPECT_EQ(f.state().snapshot.message, std::nullopt);
  EXPECT_TRUE(f.state().verified_package);
  EXPECT_TRUE(f.fixture.backend->dialogs_shown.empty());
}

TEST(UpdateInstall, APoisonedLockWhileTheDialogIsOpen) {
  InstallFixture f;
  f.hold(kPackage);
  // Just before the answer, a holder throws while keeping the state's lock. The install then
  // rejects the call with "Update state unavailable" and installs nothing.
  auto answer = f.call("install", kRestart, [&] {
    try {
      auto held = f.updates->data.lock();
      throw std::runtime_error("a holder ends abnormally");
    } catch (const std::runtime_error&) {
    }
  });
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, testing::rejection("Update state unavailable"));
  EXPECT_EQ(f.installs, 0);
}

}  // namespace
}  // namespace vorn
