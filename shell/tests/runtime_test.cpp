#include "shell/runtime.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"

namespace shell {
namespace {

using testing::eventually;
using testing::kWaitBound;

TEST(Runtime, AQuickTaskIsNotHeldUpByBlockedOnes) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> quick;
  Runtime runtime;  // last, so its workers are joined before what they use goes away
  for (int i = 0; i < 16; ++i)
    runtime.spawn([released] { released.wait(); });
  runtime.spawn([&quick] { quick.set_value(); });
  // Sixteen tasks wait; the seventeenth runs regardless.
  EXPECT_EQ(quick.get_future().wait_for(kWaitBound), std::future_status::ready);
  release.set_value();
}

// The threads of this process with the name, as the kernel lists them. By name, since a sanitizer
// runs threads of its own.
std::size_t threads_named(const char* name) {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string seen;
    if (std::getline(comm, seen) && seen == name)
      ++count;
  }
  return count;
}

struct PoolUnderTest {
  void (Runtime::*spawn)(std::function<void()>);
  const char* thread_name;
};
constexpr PoolUnderTest kBothPools[] = {{&Runtime::spawn, Runtime::kTaskThreadName},
                                        {&Runtime::spawn_blocking, Runtime::kBlockingThreadName}};

TEST(Runtime, WorkersABurstStartedEndWhenIdleDownToTheCore) {
  // A short idle time keeps the test quick; how long the retirements take is not judged.
  const RuntimeLimits limits{.core_workers = 2, .idle_time = std::chrono::milliseconds(20)};
  for (const auto [spawn, thread_name] : kBothPools) {
    auto workers = [name = thread_name] { return threads_named(name); };
    {
      // Each task of the burst waits until all of them run: the pool must hold one thread each.
      constexpr std::ptrdiff_t kBurst = 24;
      std::latch all_running(kBurst);
      std::latch release(1);
      // Then the core and one more are held.
      std::latch held(static_cast<std::ptrdiff_t>(limits.core_workers) + 1);
      std::latch let_go(1);
      std::latch quick(1);
      Runtime runtime(limits);  // last, so its workers are joined before the latches go
      for (int i = 0; i < kBurst; ++i) {
        (runtime.*spawn)([&] {
          all_running.count_down();
          release.wait();
        });
      }
      EXPECT_TRUE(eventually([&] { return all_running.try_wait(); }));
      EXPECT_GE(workers(), static_cast<std::size_t>(kBurst));
      release.count_down();

      EXPECT_TRUE(eventually([&] { return workers() == limits.core_workers; }))
          << workers() << " workers stay";

      // What stays still serves, and still grows past blocked tasks: with the core and one more
      // held, a quick task runs.
      for (std::size_t i = 0; i < limits.core_workers + 1; ++i) {
        (runtime.*spawn)([&] {
          held.count_down();
          let_go.wait();
        });
      }
      EXPECT_TRUE(eventually([&] { return held.try_wait(); }));
      (runtime.*spawn)([&] { quick.count_down(); });
      EXPECT_TRUE(eventually([&] { return quick.try_wait(); }));
      let_go.count_down();
    }  // the destructor joins every worker
    EXPECT_EQ(workers(), 0u);
  }
}

TEST(Runtime, NoTaskIsLostToAWorkerThatRetires) {
  // Workers end the moment they find nothing to do, and each submitter sends its next task as soon
  // as its last one ran, while that task's worker is about to end: every submission races a
  // retirement. A task lost to it would never run, as nothing else is submitted until it does.
  const RuntimeLimits limits{.core_workers = 0, .idle_time = std::chrono::milliseconds(0)};
  for (const auto& pool : kBothPools) {
    constexpr int kSubmitters = 4;
    constexpr int kTasksEach = 1000;
    std::atomic<int> lost{0};
    Runtime runtime(limits);
    std::vector<std::thread> submitters;
    for (int s = 0; s < kSubmitters; ++s) {
      submitters.emplace_back([&] {
        for (int i = 0; i < kTasksEach; ++i) {
          auto ran = std::make_shared<std::binary_semaphore>(0);
          (runtime.*pool.spawn)([ran] { ran->release(); });
          if (!ran->try_acquire_for(kWaitBound)) {
            ++lost;
            return;
          }
        }
      });
    }
    for (auto& submitter : submitters)
      submitter.join();
    EXPECT_EQ(lost.load(), 0);
  }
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
