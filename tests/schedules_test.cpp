// The two schedules on the recording fake: which measurement ran when, how many samples each
// took, and when its end (its time and result) came.
#include "host/run/schedules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/run/benchmark.h"
#include "host/run/inputs.h"
#include "host/run/plan.h"
#include "tests/fake_backend.h"

namespace {

class SchedulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/matmul-schedules-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fake::Settings s;
    s.logPath = dir_ + "/calls.log";
    fake_ = std::make_unique<fake::FakeBackend>(s);
    gpu::installBackend(fake_.get());
    gpu::installTimerService(fake_.get());
    settings_.only = std::vector<int>{1, 22, 33};
    settings_.hostProduct = true;
    settings_.repeat = 3;
    settings_.seed = 11;
  }
  void TearDown() override {
    fake_.reset();
    std::remove((dir_ + "/calls.log").c_str());
    rmdir(dir_.c_str());
  }

  // What ran, in order: the kernel of each launch, "cpu" for each host product.
  std::vector<std::string> ran() {
    fake_.reset();  // flushes the log
    std::ifstream log(dir_ + "/calls.log");
    std::vector<std::string> order;
    std::string line;
    while (std::getline(log, line)) {
      if (line.rfind("launch ", 0) == 0) order.push_back(line.substr(7, line.find(' ', 7) - 7));
      // The host product is the only timed interval without a launch in it.
      if (line.rfind("cutStartTimer", 0) == 0) order.push_back("start");
    }
    std::vector<std::string> runs;
    for (size_t i = 0; i < order.size(); ++i) {
      if (order[i] != "start") continue;
      runs.push_back(i + 1 < order.size() && order[i + 1] != "start" ? order[i + 1] : "cpu");
    }
    return runs;
  }

  std::string dir_;
  std::unique_ptr<fake::FakeBackend> fake_;
  BenchmarkSettings settings_;
};

const char* nameOf(const Measurement& m) { return m.onGpu() ? m.row->kernel->name : "cpu"; }

TEST_F(SchedulesTest, InOrderTakesEachMeasurementsSamplesTogetherThenEndsIt) {
  RunPlan run = planRun(64, settings_);
  std::vector<Measurement>& plan = run.measurements;
  const Inputs in = prepareInputs(64, settings_.seed);
  std::vector<std::pair<std::string, size_t>> ends;
  runInOrder(run, in, settings_, {}, [&](Measurement& m) {
    ends.push_back({nameOf(m), m.samples.endToEnd.size()});
  });
  releaseInputs(in);
  // 33's 48x48 region does not divide 64: it is planned, skipped and never run.
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_FALSE(plan[2].measured());
  const std::vector<std::pair<std::string, size_t>> expectedEnds = {
      {"mnozenjeMatrica1", 3}, {"mnozenjeMatrica2_2", 3}, {"cpu", 3}};
  EXPECT_EQ(ends, expectedEnds);
  const std::vector<std::string> expected = {"mnozenjeMatrica1",
                                             "mnozenjeMatrica1",
                                             "mnozenjeMatrica1",
                                             "mnozenjeMatrica2_2",
                                             "mnozenjeMatrica2_2",
                                             "mnozenjeMatrica2_2",
                                             "cpu",
                                             "cpu",
                                             "cpu"};
  EXPECT_EQ(ran(), expected);
  for (const Measurement& m : plan) {
    if (m.measured()) {
      EXPECT_EQ(m.stopReason, StopReason::Samples) << nameOf(m);
    }
  }
}

TEST_F(SchedulesTest, InterleavedTakesOneSampleOfEachPerRoundInItsShuffledOrder) {
  settings_.warmup = 1;
  settings_.interleave = true;
  RunPlan run = planRun(64, settings_);
  std::vector<Measurement>& plan = run.measurements;
  const Inputs in = prepareInputs(64, settings_.seed);
  std::vector<std::vector<int>> rounds;
  std::vector<std::pair<std::string, size_t>> ends;
  runInterleaved(
      run, in, settings_, {},
      [&](Measurement& m) {
        ends.push_back({nameOf(m), m.samples.endToEnd.size()});
      },
      &rounds);
  releaseInputs(in);
  // Every end after the last round, in plan order, each with all its samples.
  const std::vector<std::pair<std::string, size_t>> expectedEnds = {
      {"mnozenjeMatrica1", 3}, {"mnozenjeMatrica2_2", 3}, {"cpu", 3}};
  EXPECT_EQ(ends, expectedEnds);
  ASSERT_EQ(rounds.size(), 3u);
  // The warm-ups first, in plan order, then the rounds as recorded.
  std::vector<std::string> expected = {"mnozenjeMatrica1", "mnozenjeMatrica2_2", "cpu"};
  bool shuffled = false;
  for (const std::vector<int>& round : rounds) {
    ASSERT_EQ(round.size(), 3u);
    shuffled = shuffled || round != rounds[0];
    for (const int index : round) expected.push_back(nameOf(plan.at(size_t(index))));
  }
  EXPECT_EQ(ran(), expected);
  // The order is shuffled from the seed: some round differs from the first (for this seed).
  EXPECT_TRUE(shuffled);
}

TEST_F(SchedulesTest, InterleavedVerificationKeepsEachMeasurementsOwnResult) {
  // The last GPU measurement is wrong in one element: only its result may show it.
  fake::Settings wrong;
  wrong.wrongKernel = "mnozenjeMatrica2_2";
  wrong.wrongIndex = 5;
  fake_ = std::make_unique<fake::FakeBackend>(wrong);
  gpu::installBackend(fake_.get());
  gpu::installTimerService(fake_.get());
  settings_.interleave = true;
  settings_.keepResults = true;
  settings_.only = std::vector<int>{1, 22};
  float vremena[kSlotCount] = {};
  const BenchmarkRecord record = benchmarkAll(96, vremena, planRun(96, settings_), settings_, {});
  ASSERT_EQ(record.measurements.size(), 3u);
  const std::vector<int>& host = record.measurements.back().result;
  ASSERT_EQ(host.size(), 96u * 96u);
  // The host product's result is its own, not the last verification launch's buffer.
  const std::vector<int>& first = record.measurements[0].result;
  const std::vector<int>& last = record.measurements[1].result;
  EXPECT_EQ(first, host);
  ASSERT_EQ(last.size(), host.size());
  for (size_t i = 0; i < host.size(); ++i) {
    EXPECT_EQ(last[i] != host[i], i == 5) << "element " << i;
  }
  for (const Measurement& m : record.measurements) EXPECT_GT(vremena[m.slot], 0.0f) << nameOf(m);
}

// vremena holds the page's rows alone: a sweep's points and --cache=both's cold twins are
// measurements of the record, addressed by their index, and never written into it.
TEST_F(SchedulesTest, OnlyThePagesRowsHaveSlotsWhateverElseTheRunMeasures) {
  settings_.cache = CacheMode::Both;
  settings_.only = std::vector<int>{1, 22};
  // Points made as the explorer makes them, of registered kernels the fake runs.
  std::vector<AlgorithmRow> points;
  for (const AlgorithmRow& row : AlgorithmTable) {
    if (row.set != kernels::Set::Core) continue;
    AlgorithmRow p = row;
    p.slot = kNoSlot;
    p.number += 10000;
    p.set = kernels::Set::Point;
    points.push_back(p);
  }
  std::vector<const AlgorithmRow*> asPoints;
  for (const AlgorithmRow& p : points) asPoints.push_back(&p);
  for (const Schedule schedule : {Schedule::InOrder, Schedule::Interleaved}) {
    settings_.interleave = schedule == Schedule::Interleaved;
    // Before and past the page's slots, guard bands that must stay as they are.
    constexpr float kUntouched = -1;
    constexpr int kGuard = 64;
    std::vector<float> guarded(kGuard + kSlotCount + kGuard, kUntouched);
    const BenchmarkRecord record =
        benchmarkAll(96, guarded.data() + kGuard, planRun(96, settings_, asPoints), settings_, {});
    int pointsMeasured = 0, colds = 0;
    for (const Measurement& m : record.measurements) {
      pointsMeasured += m.onGpu() && m.row->set == kernels::Set::Point && m.measured();
      colds += m.besideHot;
      EXPECT_EQ(m.slot == kNoSlot, m.besideHot || (m.onGpu() && m.row->set == kernels::Set::Point))
          << nameOf(m);
    }
    EXPECT_GE(pointsMeasured, 4);
    EXPECT_GE(colds, 4);
    // 1 and 22 hot, and the host product: their slots, and no other, hold a time.
    const std::vector<int> written = {AlgorithmTable[0].slot, AlgorithmTable[4].slot, kCpuSlot};
    for (int i = -kGuard; i < kSlotCount + kGuard; ++i) {
      const bool expected = std::find(written.begin(), written.end(), i) != written.end();
      EXPECT_EQ(guarded[size_t(kGuard + i)] != kUntouched, expected) << "vremena[" << i << "]";
    }
  }
}

}  // namespace
