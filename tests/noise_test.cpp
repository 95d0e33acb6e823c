// The warnings that figures may be noisy: the spread of a measurement's repeats, and a machine
// already busy when the run starts.
#include "host/analysis/noise.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/ceilings/ceilings.h"

namespace {

TEST(Noise, SpreadOfRepeatsPastTenPercentIsNamed) {
  BenchmarkRecord record;
  const std::vector<std::vector<float>> samples = {
      {10, 11, 10.5f}, {10, 11.5f, 10}, {5}, {}, {0, 1}};
  for (size_t i = 0; i < samples.size(); ++i) {
    Measurement m;
    m.row = &AlgorithmTable[i];
    m.samples.endToEnd = samples[i];
    record.measurements.push_back(m);
  }
  Measurement host;
  host.samples.endToEnd = {100, 130};
  record.measurements.push_back(host);
  EXPECT_EQ(noiseWarnings(record),
            (std::vector<std::string>{
                "matmul-bench: warning: algoritam 11 (podjela 1*1): the slowest of 3 repeats took "
                "1.15x the fastest; its figures are noisy",
                "matmul-bench: warning: CPU: the slowest of 2 repeats took 1.30x the fastest; its "
                "figures are noisy"}));
}

TEST(Noise, BusyMachineFromLoadAverage) {
  const struct {
    const char* loadavg;
    long cores;
    bool busy;
  } cases[] = {
      {"0.50 0.40 0.30 1/300 12345\n", 2, false},  // this process alone
      {"2.00 1.00 0.50 2/300 12345\n", 2, false},  // one other task, one core left
      {"3.10 2.00 1.00 3/310 12345\n", 2, true},   // two others keep both cores busy
      {"3.10 2.00 1.00 9/310 12345\n", 16, false},
      {"", 2, false},
      {"garbage", 2, false},
      {"1 1 1 5-300 1", 2, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!busyWarning(c.loadavg, c.cores).empty(), c.busy) << c.loadavg;
  }
  // Beside a device that is the host's own processor, any other task takes a core from it.
  EXPECT_EQ(busyWarning("0.50 0.40 0.30 1/300 12345\n", 2, true), "");
  EXPECT_EQ(busyWarning("2.00 1.00 0.50 2/300 12345\n", 2, true),
            "matmul-bench: warning: the machine is busy (1 other runnable task on the 2 cores "
            "the device runs on); times may be inflated");
  EXPECT_EQ(busyWarning("3.10 2.00 1.00 3/310 12345\n", 2),
            "matmul-bench: warning: the machine is busy (2 other runnable tasks on 2 cores); "
            "times may be inflated");
}

// The processors rule: only threads that may run where the program may count.
TEST(Noise, BusyOnTheProgramsProcessorsOnly) {
  using Tasks = std::vector<std::vector<int>>;
  const std::vector<int> upper = {4, 5, 6, 7}, all = {0, 1, 2, 3, 4, 5, 6, 7};
  const struct {
    const char* what;
    Tasks others;
    std::vector<int> mine;
    bool host;
    bool busy;
  } cases[] = {
      {"pinned to 4-7, one task pinned to 0", {{0}}, upper, true, false},
      {"pinned to 4-7, one task on 5", {{5}}, upper, true, true},
      {"pinned to 4-7, one task free to run anywhere", {all}, upper, true, true},
      {"pinned to 4-7, four tasks on 0-3", {{0, 1, 2, 3}, {0}, {1}, {2}}, upper, true, false},
      {"a GPU fed by 4-7: three others there leave a core", {{4}, {5}, {6}}, upper, false, false},
      {"a GPU fed by 4-7: four others there fill them", {{4}, {5}, {6}, {7}}, upper, false, true},
      {"a GPU fed by 4-7: eight elsewhere do not count", Tasks(8, {0, 1}), upper, false, false},
      {"no other task", {}, all, true, false},
      {"no processors known", {{0}}, {}, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!busyOnProcessors(c.others, c.mine, c.host).empty(), c.busy) << c.what;
  }
  EXPECT_EQ(busyOnProcessors({{5}, {4, 5, 6, 7}}, upper, true),
            "matmul-bench: warning: the machine is busy (2 other runnable tasks on the 4 "
            "processors 4-7 the device runs on); times may be inflated");
  EXPECT_EQ(busyOnProcessors({{0}}, {0, 2, 3}, true),
            "matmul-bench: warning: the machine is busy (1 other runnable task on the 3 "
            "processors 0,2-3 the device runs on); times may be inflated");
}

// A probe whose launches spread past ten percent is named with its spread; one launch, or a
// spread within ten percent, is not.
TEST(Noise, CeilingsWhoseLaunchesSpreadAreNamed) {
  Ceilings c;
  c.integer.rates = {40, 44.5, 41};
  c.global.rates = {20, 21, 21.9};
  c.shared.rates = {160};
  EXPECT_EQ(ceilingWarnings(c),
            (std::vector<std::string>{"matmul-bench: warning: the integer multiply-add ceiling: "
                                      "the fastest of 3 launches ran 1.11x the slowest; the "
                                      "ceiling is noisy"}));
  c.shared.rates = {100, 160};
  EXPECT_EQ(ceilingWarnings(c).size(), 2u);
  EXPECT_NE(ceilingWarnings(c)[1].find("the shared memory ceiling: the fastest of 2 launches ran "
                                       "1.60x"),
            std::string::npos);
}

}  // namespace
