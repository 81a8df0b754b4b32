// How long things live: windows (closing the last one ends the event loop) and message dialogs
// (each answer runs on a thread of its own, which is given back when it ends).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "eventually.h"
#include "fake_backend.h"
#include "shell/app.h"

namespace shell {
namespace {

std::unique_ptr<App> build_over(std::unique_ptr<FakeBackend> fake) {
  return std::move(*build_app({}, {}, std::move(fake)));
}

TEST(Windows, ClosingTheLastWindowEndsTheLoopWithStatus0) {
  auto fake = std::make_unique<FakeBackend>();
  FakeBackend& backend = *fake;
  auto app = build_over(std::move(fake));
  Url page = *parse_url("https://app.example/");
  ASSERT_TRUE(app->finish_window(window_builder("one", "one-view", page)));
  ASSERT_TRUE(app->finish_window(window_builder("two", "two-view", page)));

  backend.close_window("one");
  EXPECT_FALSE(backend.quit_status) << "a window is still open";
  EXPECT_FALSE(app->find_window("one"));
  backend.close_window("two");
  EXPECT_EQ(backend.quit_status, 0);
  EXPECT_FALSE(app->find_window("two"));
}

// The process's threads, as the kernel counts them (/proc/self/task).
std::size_t thread_count() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

struct AnswerSeen {
  std::optional<bool> confirmed;
  bool on_main_thread = true;
};

struct AnswerSlot {
  std::mutex mutex;
  std::condition_variable ready;
  AnswerSeen seen;
};

// Shows one dialog, answers it with the label, and waits until the answer has run.
AnswerSeen answer_one(App& app, FakeBackend& backend, const std::string& label) {
  MessageDialog dialog;
  dialog.buttons = OkCancelCustom{"Go", "Stay"};
  auto slot = std::make_shared<AnswerSlot>();
  EXPECT_TRUE(app.show_message_dialog(dialog, [slot, &app](bool confirmed) {
    const bool main = app.on_main_thread();
    std::lock_guard lock(slot->mutex);
    slot->seen = AnswerSeen{confirmed, main};
    slot->ready.notify_all();
  }));
  backend.answer_dialog(DialogAnswer{label});
  std::unique_lock lock(slot->mutex);
  EXPECT_TRUE(slot->ready.wait_for(lock, testing::kWaitBound,
                                   [&] { return slot->seen.confirmed.has_value(); }));
  return slot->seen;
}

TEST(DialogAnswers, RunOffTheMainThreadWithWhetherTheOkButtonWasPressed) {
  auto fake = std::make_unique<FakeBackend>();
  FakeBackend& backend = *fake;
  auto app = build_over(std::move(fake));
  for (const auto& [label, confirmed] : {std::pair{"Go", true}, {"Stay", false}, {"go", false}}) {
    const AnswerSeen seen = answer_one(*app, backend, label);
    EXPECT_EQ(seen.confirmed, confirmed) << label;
    EXPECT_FALSE(seen.on_main_thread) << label;
  }
}

// Each answer thread ends once its answer has run: answered dialogs leave no threads behind.
// The kernel's count of the process's threads shows it, whatever the C library does with the
// stacks of ended threads. A thread ends a moment after its answer has run, so the wait for
// that is bounded generously; only a thread that never ends runs into the bound.
TEST(DialogAnswers, AnswerThreadsEndOnceTheirAnswersHaveRun) {
  auto fake = std::make_unique<FakeBackend>();
  FakeBackend& backend = *fake;
  auto app = build_over(std::move(fake));
  const std::size_t before = thread_count();

  constexpr int kDialogs = 16;
  for (int i = 0; i < kDialogs; ++i)
    ASSERT_TRUE(answer_one(*app, backend, i % 2 ? "Go" : "Stay").confirmed.has_value());

  EXPECT_TRUE(testing::eventually([&] { return thread_count() <= before; }))
      << "answer threads still running after " << kDialogs << " answered dialogs";
}

}  // namespace
}  // namespace shell
