#include "window_fit.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(WindowFit, ShrinksToTheRoomAndCutsTheMinimumOnlyOnAScreenSmallerStill) {
  const LogicalSize inner{1360, 900};
  const LogicalSize minimum{760, 560};
  struct Case {
    const char* screen;
    LogicalSize room;
    LogicalSize expected_inner;
    LogicalSize expected_min;
  };
  for (const Case& c : {
           Case{"larger than asked", {1920, 1050}, {1360, 900}, {760, 560}},
           Case{"exactly as asked", {1360, 900}, {1360, 900}, {760, 560}},
           Case{"too short only", {1366, 740}, {1360, 740}, {760, 560}},
           Case{"too narrow only", {1000, 1000}, {1000, 900}, {760, 560}},
           Case{"shorter than the minimum", {960, 516}, {960, 516}, {760, 516}},
           Case{"smaller than the minimum both ways", {640, 450}, {640, 450}, {640, 450}},
           Case{"no room at all", {0, -20}, {1, 1}, {1, 1}},
       }) {
    const WindowFit fit = fit_to_room(inner, minimum, c.room);
    EXPECT_EQ(fit.inner.width, c.expected_inner.width) << c.screen;
    EXPECT_EQ(fit.inner.height, c.expected_inner.height) << c.screen;
    ASSERT_TRUE(fit.min_inner) << c.screen;
    EXPECT_EQ(fit.min_inner->width, c.expected_min.width) << c.screen;
    EXPECT_EQ(fit.min_inner->height, c.expected_min.height) << c.screen;
  }
}

TEST(WindowFit, AWindowWithoutMinimumGetsNone) {
  const WindowFit fit = fit_to_room({800, 600}, std::nullopt, {700, 900});
  EXPECT_FALSE(fit.min_inner);
  EXPECT_EQ(fit.inner.width, 700);
  EXPECT_EQ(fit.inner.height, 600);
}

}  // namespace
}  // namespace shell
