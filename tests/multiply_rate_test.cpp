// The processors' own multiply rate: the widest vector form this processor runs, on every
// processor of the CPU set, at a rate a processor can really issue.
#include "host/machine/multiply_rate.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace {

TEST(MultiplyRate, TheWidestFormOnEveryProcessorAtAPhysicalRate) {
  const machine::MultiplyRate r = machine::multiplyRate(0.05);
  __builtin_cpu_init();
  const int lanes = __builtin_cpu_supports("avx512f") ? 16 : __builtin_cpu_supports("avx2") ? 8 : 4;
  EXPECT_EQ(r.lanes, lanes) << r.isa;
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(r.processors, CPU_COUNT(&set));
  // A processor issues at most a few vector multiplies a cycle at a few GHz (20e9 a second is
  // four a cycle at 5 GHz); one sharing its processor with other work still issues 1e8.
  const double each = r.vectorMultipliesPerSecond / r.processors;
  EXPECT_GT(each, 1e8);
  EXPECT_LT(each, 2e10);
  EXPECT_DOUBLE_EQ(r.gops(), r.vectorMultipliesPerSecond * lanes * 2 / 1e9);
}

// Every narrower form too, as a processor whose widest it is runs it (AVX2 on a host without
// AVX-512): a physical rate on every processor; a form wider than this processor's runs nothing.
TEST(MultiplyRate, EachFormThisProcessorRunsAtAPhysicalRate) {
  const int widest = machine::multiplyRate(0.01).lanes;
  for (const int lanes : {16, 8, 4}) {
    const machine::MultiplyRate r = machine::multiplyRate(0.05, lanes);
    if (lanes > widest) {
      EXPECT_EQ(r.lanes, 0) << lanes;
      EXPECT_EQ(r.vectorMultipliesPerSecond, 0) << lanes;
      continue;
    }
    EXPECT_EQ(r.lanes, lanes) << r.isa;
    const double each = r.vectorMultipliesPerSecond / r.processors;
    EXPECT_GT(each, 1e8) << r.isa;
    EXPECT_LT(each, 2e10) << r.isa;
  }
  EXPECT_EQ(machine::multiplyRate(0.01, 32).lanes, 0);
}

}  // namespace
