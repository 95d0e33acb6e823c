// The traffic model against counts made by hand from each kernel's source, and the roofline's
// choice of the ceiling that binds.
#include "host/analysis/roofline.h"

#include <gtest/gtest.h>

#include <cstring>

#include "device/data_sheet.h"
#include "host/analysis/traffic_model.h"

namespace {

struct HandCount {
  const char* kernel;
  double globalWordsPerMad;
  double sharedWordsPerMad;
};

// Per tile step a thread of an R x S kernel loads R + S words and takes 16 R S products; per
// column group it reads R sums, then 16 words of Bs and 16 R of As for 16 R products.
constexpr HandCount kHandCounts[] = {
    {"mnozenjeMatrica1", 2.0, 0.0},
    {"mnozenjeMatrica11", 2.0 / 16, 2.0},
    {"mnozenjeMatrica1_6", 7.0 / 96, (1 + 16 + 16) / 16.0},
    {"mnozenjeMatrica1_5", 6.0 / 80, (1 + 16 + 16) / 16.0},
    {"mnozenjeMatrica2_2", 4.0 / 64, (2 + 16 + 32) / 32.0},
    {"mnozenjeMatrica2_6", 8.0 / 192, (2 + 16 + 32) / 32.0},
    {"mnozenjeMatrica3_3", 6.0 / 144, (3 + 16 + 48) / 48.0},
    // The ladder's 6 x 3: per term 6 words of A and 3 of B for 18 products, from global memory
    // (step 2 loads them four terms at a time: 24 + 12 words for 72), or staged: 9 words per
    // tile step of 16 x 18 products, then 9 shared words per term.
    {"mmLadderRegisters", 9.0 / 18, 0.0},
    {"mmLadderVectors", 36.0 / 72, 0.0},
    {"mmLadderStaged", 9.0 / 288, 9.0 / 18},
    {"mmLadderDoubleBuffered", 9.0 / 288, 9.0 / 18},
    // Step 5 loads what step 1 loads; only the order, and so the cache, differs.
    {"mmLadderCacheBlocked", 9.0 / 18, 0.0},
    // Step 6's 15 x 2: 15 words of A and 2 of B per term for 30 products.
    {"mmLadderWideBlocked", 17.0 / 30, 0.0},
};

TEST(TrafficModel, EveryRegisteredKernelMatchesItsHandCount) {
  int counted = 0;
  for (const kernels::KernelInfo& k : kernels::kKernels) {
    for (const HandCount& h : kHandCounts) {
      if (std::strcmp(h.kernel, k.name) != 0) continue;
      ++counted;
      const Traffic t = trafficOf(k);
      EXPECT_DOUBLE_EQ(t.globalWordsPerMad, h.globalWordsPerMad) << k.name;
      EXPECT_DOUBLE_EQ(t.sharedWordsPerMad, h.sharedWordsPerMad) << k.name;
    }
  }
  // A registered kernel without a hand count, or a count for a kernel no longer there, fails.
  EXPECT_EQ(counted, kernels::kKernelCount);
  EXPECT_EQ(counted, int(std::size(kHandCounts)));
}

TEST(TrafficModel, IntensityIsOperationsPerByte) {
  EXPECT_DOUBLE_EQ(opsPerByte(2.0), 0.25);  // two operations per eight bytes
  EXPECT_DOUBLE_EQ(opsPerByte(2.0 / 16), 4.0);
  EXPECT_DOUBLE_EQ(opsPerByte(0), 0);
}

Ceilings ceilingsOf(double integerGops, double globalGBps, double sharedGBps) {
  Ceilings c;
  c.integer.best = integerGops;
  c.global.best = globalGBps;
  c.shared.best = sharedGBps;
  return c;
}

TEST(Roofline, TheLeastOfTheThreeCeilingsBinds) {
  struct Case {
    Traffic traffic;
    Ceilings ceilings;
    const char* binding;
    double attainable;
  } cases[] = {
      // 2 words per product from global memory: 0.25 op/B x 100 GB/s = 25 GOP/s.
      {{2, 0}, ceilingsOf(1000, 100, 1), "global", 25},
      // No shared traffic: a tiny shared bandwidth does not bind.
      {{2, 0}, ceilingsOf(10, 100, 0.001), "integer", 10},
      // 2 shared words: 0.25 op/B x 40 GB/s = 10 GOP/s, below 4 op/B x 100 GB/s.
      {{2.0 / 16, 2}, ceilingsOf(1000, 100, 40), "shared", 10},
      {{2.0 / 16, 2}, ceilingsOf(5, 100, 40), "integer", 5},
      {{2.0 / 16, 2}, ceilingsOf(1000, 1, 4000), "global", 4},
  };
  for (const Case& c : cases) {
    const Roofline r = rooflineOf(c.traffic, c.ceilings);
    EXPECT_STREQ(r.binding, c.binding);
    EXPECT_DOUBLE_EQ(r.attainableGops, c.attainable);
    EXPECT_DOUBLE_EQ(r.integerGops, c.ceilings.integer.best);
  }
}

// The data sheet's rules, each on a device worked out by hand.
TEST(DataSheet, TheIntegerPeakOfEachKindOfDevice) {
  // A GPU of 40 multiprocessors at 1500 MHz: 40 x 1.5 GHz x 64 multiply-adds x 2 = 7680 GOP/s.
  EXPECT_DOUBLE_EQ(gpu::cudaDataSheetIntegerGops(40, 1500), 7680);
  // 4 AVX-512 cores (16 int lanes) at 3500 MHz: 4 x 16 x 3.5 GHz x 2 = 448 GOP/s; 8 AVX2 cores
  // (8 lanes) at 2600 MHz: 332.8 GOP/s; no width reported: no figure.
  EXPECT_DOUBLE_EQ(gpu::cpuDataSheetIntegerGops(4, 16, 3500), 448);
  EXPECT_DOUBLE_EQ(gpu::cpuDataSheetIntegerGops(8, 8, 2600), 332.8);
  EXPECT_DOUBLE_EQ(gpu::cpuDataSheetIntegerGops(8, 0, 2600), 0);
}

}  // namespace
