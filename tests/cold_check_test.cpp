// The check of the cold flush: a cold twin faster than its hot one past their noise is marked
// failed, never given as a cold figure; one within the noise, or slower, is kept.
#include <gtest/gtest.h>

#include "host/cold/stage.h"

namespace {

TEST(ColdCheck, AColdTwinFasterThanItsHotOnePastTheNoiseFails) {
  const struct {
    std::vector<float> hot, cold;
    bool failed;
  } cases[] = {
      {{2.0f, 2.1f}, {1.0f, 1.1f}, true},    // twice as fast: the flush did not evict
      {{2.0f, 2.1f}, {1.9f, 1.95f}, false},  // within the noisy spread (1.1) of each other
      {{2.0f, 2.1f}, {2.6f, 2.8f}, false},   // slower, as a cold run should be
      {{2.0f}, {1.0f}, false},               // one sample each: no noise to judge it past
      {{2.0f, 1.0f}, {1.2f, 1.3f}, false},   // the hot samples spread over the cold ones
      {{2.0f, 3.0f}, {1.5f, 1.55f}, false},  // apart, but by less than the hot ones' own 1.5x
      {{3.0f, 3.2f}, {1.0f, 1.2f}, true},    // apart by more than either side's spread
  };
  for (const auto& c : cases) {
    RunFacts facts;
    ColdStage stage("--cache=both", &facts);
    BenchmarkRecord record;
    Measurement hot;
    hot.row = &AlgorithmTable[0];
    hot.samples.endToEnd = c.hot;
    Measurement cold = hot;
    cold.cold = true;
    cold.besideHot = true;
    cold.samples.endToEnd = c.cold;
    record.measurements = {hot, cold};
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(stage.afterMeasuring(&record));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(!record.measurements[1].failed.empty(), c.failed) << c.cold[0];
    EXPECT_TRUE(record.measurements[0].failed.empty());
    EXPECT_EQ(said.find("did not evict") != std::string::npos, c.failed) << said;
  }
}

}  // namespace
