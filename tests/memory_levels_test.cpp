// The plateau finder on synthetic sweeps, each worked out by hand: which levels it finds, their
// names, working-set ranges and bandwidths.
#include "host/ceilings/memory_levels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr double KiB = 1024, MiB = 1024 * 1024;
// The caches the synthetic device has over all its cores.
const std::vector<CacheLevel> kCaches = {{"L1", 64 * KiB}, {"L2", 1 * MiB}, {"L3", 16 * MiB}};

// A sweep over working sets from 16 KiB up by factors of two, the bandwidth of each given by f.
template <typename F>
std::vector<SweepPoint> sweepOf(double topBytes, F f) {
  std::vector<SweepPoint> s;
  int i = 0;
  for (double b = 16 * KiB; b <= topBytes; b *= 2, ++i) s.push_back({b, f(b, i)});
  return s;
}

// Four levels: 400 GB/s to 64 KiB, 200 to 1 MiB, 100 to 16 MiB, 20 beyond; a point on each step
// (128 KiB, 2 MiB, 32 MiB) between two of them.
double steps(double b) {
  if (b <= 64 * KiB) return 400;
  if (b == 128 * KiB) return 290;
  if (b <= 1 * MiB) return 200;
  if (b == 2 * MiB) return 140;
  if (b <= 16 * MiB) return 100;
  if (b == 32 * MiB) return 45;
  return 20;
}

struct Expected {
  std::string name;
  bool measured;
  double from, to, gbps;
};

void expectLevels(const std::vector<MemoryLevel>& got, const std::vector<Expected>& want,
                  const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name) << what << " level " << i;
    EXPECT_EQ(got[i].measured, want[i].measured) << what << " level " << i;
    if (!want[i].measured) continue;
    EXPECT_DOUBLE_EQ(got[i].fromBytes, want[i].from) << what << " level " << i;
    EXPECT_DOUBLE_EQ(got[i].toBytes, want[i].to) << what << " level " << i;
    EXPECT_NEAR(got[i].gbps, want[i].gbps, want[i].gbps * 0.1) << what << " level " << i;
  }
}

// The levels of the four steps, and the same where the sweep shows no L1.
const std::vector<Expected> kStepLevels = {{"L1", true, 16 * KiB, 64 * KiB, 400},
                                           {"L2", true, 256 * KiB, 1 * MiB, 200},
                                           {"L3", true, 4 * MiB, 16 * MiB, 100},
                                           {"DRAM", true, 64 * MiB, 256 * MiB, 20}};
const std::vector<Expected> kStepLevelsWithoutL1 = {
    {"L1", false, 0, 0, 0}, kStepLevels[1], kStepLevels[2], kStepLevels[3]};

TEST(MemoryLevels, EachCurveGivesItsLevels) {
  // Plus and minus 8 %, in a fixed order.
  const auto noisy = [](double b, int i) { return steps(b) * (1 + 0.08 * ((i * 7) % 3 - 1)); };
  const struct {
    const char* what;
    std::vector<SweepPoint> sweep;
    std::vector<CacheLevel> caches;
    double lastLevel;
    const char* memory;
    std::vector<Expected> levels;
  } cases[] = {
      {"clean steps", sweepOf(256 * MiB, [](double b, int) { return steps(b); }), kCaches, 16 * MiB,
       "DRAM", kStepLevels},
      {"noisy steps", sweepOf(256 * MiB, noisy), kCaches, 16 * MiB, "DRAM", kStepLevels},
      // The sweep stopped at 8 MiB, short of the 16 MiB cache: memory is not measured.
      {"memory out of reach",
       sweepOf(8 * MiB, [](double b, int) { return steps(b); }),
       kCaches,
       16 * MiB,
       "DRAM",
       {{"L1", true, 16 * KiB, 64 * KiB, 400},
        {"L2", true, 256 * KiB, 1 * MiB, 200},
        {"L3", true, 4 * MiB, 8 * MiB, 100},
        {"DRAM", false, 0, 0, 0}}},
      // No step between L2 and L3: one level fewer, and memory still named.
      {"a level missing",
       sweepOf(256 * MiB,
               [](double b, int) { return b <= 64 * KiB   ? 400.0
                                          : b <= 16 * MiB ? 200.0
                                                          : 20.0; }),
       kCaches,
       16 * MiB,
       "DRAM",
       {{"L1", true, 16 * KiB, 64 * KiB, 400},
        {"L2 and L3", true, 128 * KiB, 16 * MiB, 200},
        {"DRAM", true, 32 * MiB, 256 * MiB, 20}}},
      // A curve that never falls: one plateau, split at the cache into it and memory.
      {"never falls",
       sweepOf(256 * MiB, [](double, int) { return 100.0; }),
       kCaches,
       16 * MiB,
       "DRAM",
       {{"L1 and L3", true, 16 * KiB, 16 * MiB, 100}, {"DRAM", true, 32 * MiB, 256 * MiB, 100}}},
      // The smallest working sets bound by the launch's own cost: rising, no plateau in L1.
      {"an L1 the launch's cost hides",
       sweepOf(256 * MiB, [](double b, int) { return b <= 64 * KiB ? b / KiB * 2 : steps(b); }),
       kCaches, 16 * MiB, "DRAM", kStepLevelsWithoutL1},
      // A plateau of the smallest working sets far slower than L2's: the launch's cost, no L1.
      {"a slow plateau before a fast one",
       sweepOf(256 * MiB, [](double b, int) { return b <= 64 * KiB ? 20.0 : steps(b); }), kCaches,
       16 * MiB, "DRAM", kStepLevelsWithoutL1},
      {"a GPU's names",
       sweepOf(256 * MiB, [](double b, int) { return steps(b); }),
       {},
       16 * MiB,
       "device memory",
       {{"L1", true, 16 * KiB, 64 * KiB, 400},
        {"L2", true, 256 * KiB, 1 * MiB, 200},
        {"L3", true, 4 * MiB, 16 * MiB, 100},
        {"device memory", true, 64 * MiB, 256 * MiB, 20}}},
  };
  for (const auto& c : cases) {
    expectLevels(findLevels(c.sweep, c.caches, c.lastLevel, c.memory), c.levels, c.what);
  }
}

TEST(MemoryLevels, WhatCouldNotBeMeasuredSaysWhy) {
  const std::vector<MemoryLevel> levels = findLevels(
      sweepOf(8 * MiB, [](double b, int) { return steps(b); }), kCaches, 16 * MiB, "DRAM");
  ASSERT_FALSE(levels.empty());
  EXPECT_FALSE(levels.back().measured);
  EXPECT_NE(levels.back().note.find("8.0 MiB"), std::string::npos) << levels.back().note;
  EXPECT_NE(levels.back().note.find("16.0 MiB"), std::string::npos) << levels.back().note;
  // Nothing at all to find: no plateau, and memory not measured.
  const std::vector<MemoryLevel> none = findLevels({}, kCaches, 16 * MiB, "DRAM");
  ASSERT_EQ(none.size(), 4u);
  for (const MemoryLevel& l : none) EXPECT_FALSE(l.measured) << l.name;
  EXPECT_EQ(none[0].note.rfind("no plateau of the sweep lies within its working sets", 0), 0u)
      << none[0].note;
}

}  // namespace
