// The poison-marking lock and the monotonic clock.
#include <gtest/gtest.h>
#include <time.h>

#include <stdexcept>
#include <vector>

#include "shell/guarded.h"
#include "shell/monotonic.h"

namespace shell {
namespace {

TEST(Guarded, AHolderThatThrowsPoisonsTheLockForGood) {
  Guarded<int> guarded(1);
  {
    auto lock = guarded.lock();
    ASSERT_TRUE(lock);
    **lock = 2;
  }
  EXPECT_FALSE(guarded.poisoned());

  EXPECT_THROW(
      {
        auto lock = guarded.lock();
        **lock = 3;  // half-written when the holder stops
        throw std::runtime_error("the holder stops");
      },
      std::runtime_error);

  EXPECT_TRUE(guarded.poisoned());
  for (int attempt = 0; attempt < 3; ++attempt)
    EXPECT_FALSE(guarded.lock()) << "the mark was cleared at attempt " << attempt;
}

TEST(Guarded, AnExceptionCaughtInsideTheSectionOrAHolderDuringUnwindingIsNoPoison) {
  Guarded<std::vector<int>> guarded;
  {
    auto lock = guarded.lock();
    try {
      throw std::runtime_error("handled by the holder");
    } catch (const std::runtime_error&) {
      (*lock)->push_back(1);
    }
  }
  EXPECT_FALSE(guarded.poisoned());

  // A holder that starts and ends normally while another exception unwinds the stack.
  struct UsesTheLockWhenDestroyed {
    Guarded<std::vector<int>>& guarded;
    ~UsesTheLockWhenDestroyed() {
      if (auto lock = guarded.lock())
        (*lock)->push_back(2);
    }
  };
  try {
    UsesTheLockWhenDestroyed user{guarded};
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(guarded.poisoned());
  auto lock = guarded.lock();
  ASSERT_TRUE(lock);
  EXPECT_EQ(**lock, (std::vector<int>{1, 2}));
}

TEST(Monotonic, ElapsedSinceBorrowsNanosecondsAndIsNeverNegative) {
  struct Case {
    MonotonicInstant since, now, elapsed;
  };
  const Case cases[] = {
      {{10, 0}, {310, 0}, {300, 0}},        {{10, 999'999'999}, {311, 0}, {300, 1}},
      {{10, 5}, {10, 5}, {0, 0}},           {{10, 6}, {10, 5}, {0, 0}},  // `since` after `now`
      {{11, 0}, {10, 999'999'999}, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(elapsed_since(c.since, c.now), c.elapsed)
        << c.since.seconds << "." << c.since.nanoseconds << " to " << c.now.seconds << "."
        << c.now.nanoseconds;
  }
}

TEST(Monotonic, ReadsTheMonotonicClock) {
  timespec before{}, after{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  const MonotonicInstant now = monotonic_now();
  clock_gettime(CLOCK_MONOTONIC, &after);
  EXPECT_LE((MonotonicInstant{before.tv_sec, static_cast<std::uint32_t>(before.tv_nsec)}), now);
  EXPECT_LE(now, (MonotonicInstant{after.tv_sec, static_cast<std::uint32_t>(after.tv_nsec)}));
}

}  // namespace
}  // namespace shell
