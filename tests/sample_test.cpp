// One sample and the stopping rule: each rule on both sides of its boundary, and the throttle's
// retries counted exactly, on the recording fake and the tests' clock.
#include "host/run/sample.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/run/inputs.h"
#include "tests/fake_backend.h"

namespace {

// Builds a measurement by hand, with nothing launched: only the end-to-end times and the row are
// set. The row is held as a plain pointer, so it must outlive the measurement.
Measurement withSamples(std::vector<float> times, const AlgorithmRow* row = nullptr) {
  Measurement m;
  m.row = row;
  m.samples.endToEnd = std::move(times);
  return m;
}

// Each case gives stopReason a ready list of samples and the seconds spent, and compares the
// reason by name; an empty name means that another sample is due. Neighbouring cases sit one
// sample, or a millisecond, apart, so a limit that is off by one fails one of them.
TEST(StopReason, EachRuleOnBothSidesOfItsBoundary) {
  BenchmarkSettings fixed;
  fixed.repeat = 3;
  BenchmarkSettings atLeast = fixed;
  // The larger of repeat and minSamples decides: with 3 and 5, four samples go on and five stop.
  atLeast.minSamples = 5;
  BenchmarkSettings adaptive;
  adaptive.maxNoise = 5;
  BenchmarkSettings adaptiveMin = adaptive;
  adaptiveMin.minSamples = 7;
  BenchmarkSettings timed = fixed;
  // The limit is inclusive, 2.0 s stops and 1.999 s does not, and a full count is reported ahead
  // of it: three samples after 5 s give "samples".
  timed.timeoutSeconds = 2;
  const std::vector<float> steady(5, 10.0f), steady6(6, 10.0f), steady7(7, 10.0f);
  // Noise 100 % (the whole range over the median) until the samples are many and alike.
  const std::vector<float> wide = {5, 10, 15, 20, 25};
  // Times of zero never satisfy the noise rule, though they are all alike, so the cap alone ends
  // these runs.
  const std::vector<float> cap(kSampleCap, 0), capLess(kSampleCap - 1, 0);
  AlgorithmRow kernel, point;
  // A point row is counted by pointSamples instead of repeat: with repeat at 3, three samples go
  // on and the default ends at five.
  point.set = kernels::Set::Point;
  BenchmarkSettings fewPointSamples = fixed;
  fewPointSamples.pointSamples = 2;
  BenchmarkSettings pointAtLeast = fixed;
  pointAtLeast.minSamples = 7;
  const struct {
    const char* what;
    BenchmarkSettings settings;
    std::vector<float> samples;
    double seconds;
    std::string reason;
    const AlgorithmRow* row = nullptr;
  } cases[] = {
      {"two of three", fixed, {1, 1}, 0, ""},
      {"three of three", fixed, {1, 1, 1}, 0, "samples"},
      {"min-samples above repeat: four", atLeast, {1, 1, 1, 1}, 0, ""},
      {"min-samples above repeat: five", atLeast, steady, 0, "samples"},
      {"adaptive: four quiet ones are too few", adaptive, {10, 10, 10, 10}, 0, ""},
      {"adaptive: five quiet ones", adaptive, steady, 0, "noise reached"},
      {"adaptive: five noisy ones", adaptive, wide, 0, ""},
      {"adaptive with min-samples: six", adaptiveMin, steady6, 0, ""},
      {"adaptive with min-samples: seven", adaptiveMin, steady7, 0, "noise reached"},
      {"adaptive: one below the cap", adaptive, capLess, 0, ""},
      {"adaptive: the cap", adaptive, cap, 0, "sample cap"},
      {"timeout: just short of it", timed, {1}, 1.999, ""},
      {"timeout: reached", timed, {1}, 2.0, "timeout"},
      {"timeout: the count reached first", timed, {1, 1, 1}, 5, "samples"},
      {"a kernel: three of three", fixed, {1, 1, 1}, 0, "samples", &kernel},
      {"a point: three of five", fixed, {1, 1, 1}, 0, "", &point},
      {"a point: five of five", fixed, steady, 0, "samples", &point},
      {"a point told two: two", fewPointSamples, {1, 1}, 0, "samples", &point},
      {"a point with min-samples above its own: five of seven", pointAtLeast, steady, 0, "",
       &point},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stopReasonName(stopReason(withSamples(c.samples, c.row), c.settings, c.seconds)),
              c.reason)
        << c.what;
  }
}

// The threshold is a share of the first sample's clock: 90 % of 2000 is 1800, so 1800 passes and
// 1799 is slow.
TEST(Throttle, ASlowSampleIsTakenAgainFiveTimesAtMostAndTheThresholdItselfIsNotSlow) {
  // Readings in order: 2000 for the first sample; exactly 90 % of it for the second, which is
  // not below the threshold; then 1799 for every attempt of the third.
  setenv("MATMUL_FAKE_CLOCKS", "2000,1800,1799", 1);
  fake::FakeBackend fake{fake::Settings{}};
  gpu::installBackend(&fake);
  gpu::installTimerService(&fake);
  BenchmarkSettings settings;
  settings.sampleClock = true;
  settings.throttleThreshold = 90;
  const Inputs in = prepareInputs(16, 1);
  Measurement m;
  m.row = &AlgorithmTable[0];
  m.slot = m.row->slot;
  double spent = 0;
  takeSample(m, in, settings, {}, &spent);
  takeSample(m, in, settings, {}, &spent);
  // Checked before the third sample, so that the final count can only come from that one.
  EXPECT_EQ(m.samples.throttled, 0);
  takeSample(m, in, settings, {}, &spent);
  releaseInputs(in);
  unsetenv("MATMUL_FAKE_CLOCKS");
  EXPECT_EQ(m.samples.throttled, kThrottleRetries);
  // Retries replace the slow attempt instead of adding to the samples: the third stays slow to the
  // end, yet leaves one time and one clock reading, 1799.
  EXPECT_EQ(m.samples.endToEnd.size(), 3u);
  EXPECT_EQ(m.samples.cpu.size(), 3u);
  EXPECT_EQ(m.samples.clockMhz, (std::vector<float>{2000, 1800, 1799}));
  EXPECT_GT(spent, 0);
}

}  // namespace
