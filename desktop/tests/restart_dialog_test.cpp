// The restart dialog: its texts and parent, and which answers confirm.
#include "desktop_update/restart_dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app_fixture.h"
#include "eventually.h"

namespace vorn::testing {
namespace {

using namespace std::chrono_literals;

// Runs the question on a worker, as the update flow does, and answers the dialog on the loop's
// thread once it shows (never, without `answer`). A question still open at the bound fails the
// test there and then, and its worker is left behind instead of being waited for without end.
bool ask(AppFixture& fixture, std::optional<shell::DialogAnswer> answer) {
  auto result = std::make_shared<std::promise<bool>>();
  auto answered = result->get_future();
  std::thread([result, &app = *fixture.app] { result->set_value(confirm_restart(app)); }).detach();
  const auto give_up = std::chrono::steady_clock::now() + shell::testing::kWaitBound;
  while (answered.wait_for(1ms) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the question was not answered";
      return false;
    }
    fixture.backend->run_pending();
    if (answer && !fixture.backend->dialogs_shown.empty()) {
      fixture.backend->answer_dialog(*answer);
      answer.reset();
    }
  }
  return answered.get();
}

TEST(RestartDialog, ShowsTheQuestionOnTheMainWindow) {
  AppFixture fixture;
  ask(fixture, shell::DialogAnswer{std::string(kNotNowLabel)});

  ASSERT_EQ(fixture.backend->dialogs_shown.size(), 1u);
  const auto& dialog = fixture.backend->dialogs_shown.front();
  EXPECT_EQ(dialog.title, "Restart Vorn to update?");
  EXPECT_EQ(dialog.message,
            "Vorn will close briefly to install the verified update, then reopen. Finish any "
            "calls and save your work before continuing.");
  EXPECT_EQ(dialog.kind, shell::MessageKind::Info);
  const auto* buttons = std::get_if<shell::OkCancelCustom>(&dialog.buttons);
  ASSERT_NE(buttons, nullptr);
  EXPECT_EQ(buttons->ok, "Restart to update");
  EXPECT_EQ(buttons->cancel, "Not now");
  EXPECT_EQ(dialog.parent_window, "main");
}

TEST(RestartDialog, OnlyTheRestartButtonConfirms) {
  const struct {
    const char* name;
    shell::DialogAnswer answer;
    bool confirmed;
  } cases[] = {
      {"Restart to update", {std::string("Restart to update")}, true},
      {"Not now", {std::string("Not now")}, false},
      {"closed with Escape", {std::nullopt}, false},
      {"plain OK", {std::nullopt, true}, false},
      {"label in another case", {std::string("restart to update")}, false},
  };
  for (const auto& c : cases) {
    AppFixture fixture;
    EXPECT_EQ(ask(fixture, c.answer), c.confirmed) << c.name;
  }
}

TEST(RestartDialog, WithoutAMainWindowHandleTheDialogHasNoParent) {
  AppFixture fixture;
  fixture.backend->close_window("main");
  EXPECT_TRUE(ask(fixture, shell::DialogAnswer{std::string(kRestartLabel)}));
  ASSERT_EQ(fixture.backend->dialogs_shown.size(), 1u);
  EXPECT_EQ(fixture.backend->dialogs_shown.front().parent_window, std::nullopt);
}

TEST(RestartDialog, ADialogThatCannotBeShownCountsAsDeclined) {
  AppFixture fixture;
  fixture.backend->loop_ended = true;
  EXPECT_FALSE(ask(fixture, std::nullopt));
  EXPECT_TRUE(fixture.backend->dialogs_shown.empty());
}

}  // namespace
}  // namespace vorn::testing
