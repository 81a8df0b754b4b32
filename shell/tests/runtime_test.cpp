#include "shell/runtime.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <atomic>
#include <chrono>
#include <future>

namespace shell {
namespace {

TEST(Runtime, AQuickTaskIsNotHeldUpByBlockedOnes) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> quick;
  Runtime runtime;  // last, so its workers are joined before what they use goes away
  for (int i = 0; i < 16; ++i)
    runtime.spawn([released] { released.wait(); });
  runtime.spawn([&quick] { quick.set_value(); });
  // Sixteen tasks wait; the seventeenth runs regardless.
  EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  release.set_value();
}

TEST(Runtime, TasksOfBothPoolsRun) {
  std::atomic<int> ran{0};
  {
    Runtime runtime;
    for (int i = 0; i < 50; ++i)
      runtime.spawn([&] { ++ran; });
    for (int i = 0; i < 5; ++i)
      runtime.spawn_blocking([&] { ++ran; });
  }  // the destructor waits for the queued tasks
  EXPECT_EQ(ran.load(), 55);
}

TEST(OneShot, DeliversAValueOrTellsTheSenderWasDropped) {
  auto [sender, receiver] = OneShot<int>::channel();
  std::thread producer([s = std::move(sender)]() mutable { s.send(42); });
  EXPECT_EQ(receiver.receive(), 42);
  producer.join();

  auto [dropped, waiting] = OneShot<int>::channel();
  { auto gone = std::move(dropped); }
  EXPECT_EQ(waiting.receive(), std::nullopt);
}

TEST(StackThread, RunsWithTheRequestedStackSize) {
  std::size_t seen = 0;
  auto thread = start_thread(8 * 1024 * 1024, [&seen] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &seen);
    pthread_attr_destroy(&attributes);
  });
  ASSERT_TRUE(thread);
  ASSERT_TRUE(join_thread(*thread));
  EXPECT_GE(seen, 8u * 1024 * 1024);
  EXPECT_FALSE(join_thread(*thread));  // joined once only
}

}  // namespace
}  // namespace shell
