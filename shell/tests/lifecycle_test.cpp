// How long things live: windows (closing the last one ends the event loop) and message dialogs
// (each answer runs on a thread of its own, which is given back when it ends).
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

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

// The process's mapped address space in bytes (/proc/self/statm, first field).
std::size_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

struct AnswerSeen {
  std::optional<bool> confirmed;
  bool on_main_thread = true;
  std::size_t stack_size = 0;
};

struct AnswerSlot {
  std::mutex mutex;
  std::condition_variable ready;
  AnswerSeen seen;
};

std::size_t own_stack_size() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0)
    return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

// Shows one dialog, answers it with the label, and waits until the answer has run.
AnswerSeen answer_one(App& app, FakeBackend& backend, const std::string& label) {
  MessageDialog dialog;
  dialog.buttons = OkCancelCustom{"Go", "Stay"};
  auto slot = std::make_shared<AnswerSlot>();
  EXPECT_TRUE(app.show_message_dialog(dialog, [slot, &app](bool confirmed) {
    const bool main = app.on_main_thread();
    const std::size_t stack = own_stack_size();
    std::lock_guard lock(slot->mutex);
    slot->seen = AnswerSeen{confirmed, main, stack};
    slot->ready.notify_all();
  }));
  backend.answer_dialog(DialogAnswer{label});
  std::unique_lock lock(slot->mutex);
  EXPECT_TRUE(slot->ready.wait_for(lock, std::chrono::seconds(10),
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

// A finished answer thread gives its stack back, so many answered dialogs cost no more address
// space than a few do. Threads kept until exit would each keep a whole stack mapped.
TEST(DialogAnswers, AnsweredDialogsLeaveNoThreadStacksBehind) {
  auto fake = std::make_unique<FakeBackend>();
  FakeBackend& backend = *fake;
  auto app = build_over(std::move(fake));
  const std::size_t stack = answer_one(*app, backend, "Go").stack_size;  // warms up as well
  ASSERT_GT(stack, 0u);

  const std::size_t before = mapped_bytes();
  constexpr int kDialogs = 16;
  for (int i = 0; i < kDialogs; ++i)
    ASSERT_TRUE(answer_one(*app, backend, i % 2 ? "Go" : "Stay").confirmed.has_value());
  // An answer thread ends a moment after its answer has run, and the C library keeps a few
  // freed stacks for reuse: wait for the threads to end, then allow half of the answers' stacks.
  // Threads kept until exit would hold all sixteen.
  const std::size_t bound = kDialogs / 2 * stack;
  std::size_t grown = 0;
  for (int waited_ms = 0; waited_ms <= 10'000; waited_ms += 50) {
    const std::size_t after = mapped_bytes();
    grown = after > before ? after - before : 0;
    if (grown < bound)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LT(grown, bound) << "address space grew by " << grown / 1024 << " KiB over " << kDialogs
                          << " answered dialogs; one answer thread's stack is " << stack / 1024
                          << " KiB";
}

}  // namespace
}  // namespace shell
