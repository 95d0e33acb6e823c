// The traffic model against counts made by hand from each kernel's source, and the roofline's
// choice of the ceiling that binds.
#include "host/ceilings/roofline.h"

#include <gtest/gtest.h>

#include <cstring>

#include "device/data_sheet.h"
#include "host/ceilings/traffic_model.h"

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
    // Step 7's 15 x 2: per term 15 words of A, and the block stages its 32 columns of B, one
    // word in 8 per thread, for 30 products; then 2 words of Bt.
    {"mmLadderTransposed", (15 + 1.0 / 8) / 30, 2.0 / 30},
    // Step 8's tile of 2 rows by 48 columns: per term 2 words of A and 48 of B for 96 products.
    {"mmLadderVectorTile", 50.0 / 96, 0.0},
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

// A device of a CPU runtime: an integer peak, and its levels as the sweep found them.
Ceilings ceilingsOf(double integerGops, std::vector<std::pair<const char*, double>> levels) {
  Ceilings c;
  c.integer.best = integerGops;
  c.global.best = levels.back().second;
  c.sharedIsCache = true;
  for (const auto& [name, gbps] : levels) {
    MemoryLevel l;
    l.name = name;
    l.gbps = gbps;
    l.points = 2;
    c.levels.push_back(l);
  }
  return c;
}

// A measurement of the row with these kernel-only samples (milliseconds at N).
Measurement measured(int number, std::vector<float> kernelMs) {
  Measurement m;
  for (const AlgorithmRow& row : AlgorithmTable) {
    if (row.number == number) m.row = &row;
  }
  m.samples.kernel = kernelMs;
  m.samples.endToEnd = kernelMs;
  return m;
}

TEST(Roofline, TheAttainableRoofBindsWhateverTheRate) {
  const Ceilings c = ceilingsOf(100, {{"L1", 400}, {"L2", 200}, {"DRAM", 20}});
  // L1 at 40 GB/s: its roof under the integer peak for every kernel here.
  const Ceilings slowL1 = ceilingsOf(100, {{"L1", 40}, {"L2", 30}, {"DRAM", 20}});
  struct Case {
    const Ceilings* ceilings;
    int algorithm;  // 1: 2 words per multiply-add, 0.25 op/B; 101: half a word, 1 op/B
    double gops;
    const char* binding;
    double roofGops;
    bool above;
  } cases[] = {
      // The integer peak 100 and L1's roof 100 tie: the integer peak binds at any rate under it.
      {&c, 1, 3, "integer", 100, false},
      {&c, 1, 60, "integer", 100, false},
      {&c, 1, 120, "integer", 100, true},
      // L1's roof 400 is above the integer peak, which binds: 150 GOP/s is above it, though
      // under L2's roof (200), the lowest roof above the rate.
      {&c, 101, 50, "integer", 100, false},
      {&c, 101, 150, "integer", 100, true},
      // L1's roof, 10, under the integer peak: it binds, and 12 GOP/s stands above it, though
      // under the integer peak.
      {&slowL1, 1, 8, "L1", 10, false},
      {&slowL1, 1, 12, "L1", 10, true},
  };
  const int n = 960;
  const double ops = 2.0 * n * n * n;
  for (const Case& k : cases) {
    const float ms = float(ops / (k.gops * 1e6));
    const std::optional<Standing> s = standingOf(*k.ceilings, n, measured(k.algorithm, {ms, ms}));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->binding.name, k.binding) << k.algorithm << " at " << k.gops << " GOP/s";
    EXPECT_DOUBLE_EQ(s->binding.gops, k.roofGops) << k.algorithm << " at " << k.gops;
    EXPECT_DOUBLE_EQ(s->roofline.attainableGops, k.roofGops) << k.algorithm << " at " << k.gops;
    EXPECT_EQ(s->aboveRoof, k.above) << k.algorithm << " at " << k.gops << " GOP/s";
  }
  const Roofline r = rooflineOf(2, c, 960);
  EXPECT_DOUBLE_EQ(r.attainableGops, 100);        // the integer peak, the first level's roof
  EXPECT_DOUBLE_EQ(r.compulsoryOpsPerByte, 160);  // 2 N^3 over 12 N^2 bytes
  // Memory at the compulsory intensity: 20 GB/s x 160 op/B, under the integer peak of 100; at
  // N = 16 (2.67 op/B) memory's own 53.3 GOP/s.
  EXPECT_DOUBLE_EQ(r.memoryBoundGops, 100);
  EXPECT_DOUBLE_EQ(rooflineOf(2, c, 16).memoryBoundGops, 20 * 16 / 6.0);
}

// Ladder 1 (6x3 sums in registers, operands from global memory: half a word per multiply-add,
// 1 op/B) at 125 % of the old single-bandwidth roof (60 GB/s x 1 op/B): under its first level's
// roof, no warning; a rate above every roof gets one, naming it and the roof.
TEST(Roofline, APointAboveEveryRoofIsWarnedOfAndOneUnderIsNot) {
  const int n = 960;
  const Ceilings c = ceilingsOf(262, {{"L2", 435}, {"L3", 66}, {"DRAM", 60}});
  const double ops = 2.0 * n * n * n;
  const auto msAt = [&](double gops) { return float(ops / (gops * 1e6)); };
  BenchmarkRecord record;
  record.measurements.push_back(measured(101, {msAt(75), msAt(76), msAt(74)}));
  std::vector<std::string> lines = rooflineWarnings(c, n, record);
  EXPECT_TRUE(lines.empty()) << lines.front();
  const std::optional<Standing> s = standingOf(c, n, record.measurements[0]);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->binding.name, "integer");
  EXPECT_GT(*s->kernelGops, 60);  // above what the old roof allowed it
  // Its slowest sample at 500 GOP/s: above the integer peak and every level's roof.
  record.measurements[0] = measured(101, {msAt(520), msAt(500), msAt(540)});
  lines = rooflineWarnings(c, n, record);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ladder 1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("integer, 262 GOP/s"), std::string::npos) << lines[0];
  // One sample above and the rest under: within its noise, no warning.
  record.measurements[0] = measured(101, {msAt(75), msAt(500), msAt(74)});
  EXPECT_TRUE(rooflineWarnings(c, n, record).empty());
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
