// The stopwatch: return values of its four operations and a monotonic reading.
#include <gtest/gtest.h>

#include <thread>

#include "device/timer.h"

namespace {

// Covers handles, refused calls and one timed interval. Handle 0 is never given out, so it can
// serve as an invalid one.
TEST(Stopwatch, OperationsAndReturnValues) {
  gpu::installTimerService(nullptr);
  unsigned a = 0, b = 0;
  ASSERT_EQ(cutCreateTimer(&a), 1);
  ASSERT_EQ(cutCreateTimer(&b), 1);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(cutStopTimer(a), 0) << "stopping a timer that never started";
  EXPECT_EQ(cutStartTimer(0), 0);
  EXPECT_EQ(cutStartTimer(b + 1000), 0);
  EXPECT_EQ(cutCreateTimer(nullptr), 0);

  ASSERT_EQ(cutStartTimer(a), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(cutStopTimer(a), 1);
  const float ms = cutGetTimerValue(a);
  // The bounds are loose because a sleep may overrun on a busy machine.
  EXPECT_GE(ms, 19.0f);
  EXPECT_LT(ms, 5000.0f);
  // A timer still running would gain about 5 ms here and fail the exact comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(cutGetTimerValue(a), ms) << "a stopped timer keeps its value";
}

}  // namespace
