// The plateau finder on synthetic sweeps, each worked out by hand: which levels it finds, their
// names, working-set ranges and bandwidths.
#include "host/ceilings/memory_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/ceilings/ceilings.h"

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

// The four steps with L3 at 200 GB/s, L2 at 100 and L1 at l1: L2 slower than L3 by twice, L1 by
// 200 / l1.
double rising(double b, double l1) {
  if (b <= 64 * KiB) return l1;
  if (b <= 1 * MiB) return b == 128 * KiB ? 290 : 100;
  if (b <= 16 * MiB) return b == 2 * MiB ? 140 : 200;
  return steps(b);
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
// The three caches of the four steps, then memory as given.
std::vector<Expected> stepCachesThen(Expected memory) {
  return {kStepLevels[0], kStepLevels[1], kStepLevels[2], memory};
}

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
        {"L2", false, 0, 0, 0},
        {"L3", true, 128 * KiB, 16 * MiB, 200},
        {"DRAM", true, 32 * MiB, 256 * MiB, 20}}},
      // A curve that never falls: one plateau, named for the cache that holds its middle (2 MiB);
      // nothing past the last-level cache stands for memory.
      {"never falls",
       sweepOf(256 * MiB, [](double, int) { return 100.0; }),
       kCaches,
       16 * MiB,
       "DRAM",
       {{"L1", false, 0, 0, 0},
        {"L2", false, 0, 0, 0},
        {"L3", true, 16 * KiB, 256 * MiB, 100},
        {"DRAM", false, 0, 0, 0}}},
      // A last point that rose (a busy host's noise at the sweep's reach): memory is the plateau
      // before it, never a cache.
      {"a last point that rose",
       sweepOf(256 * MiB, [](double b, int) { return b == 256 * MiB ? 35.0 : steps(b); }), kCaches,
       16 * MiB, "DRAM", stepCachesThen({"DRAM", true, 64 * MiB, 128 * MiB, 20})},
      // Memory's bandwidth moved during the sweep (a VM's neighbours): the plateau before the
      // tail, past the cache and alike to it, is memory too, never a cache.
      {"memory's rate moved",
       sweepOf(1024 * MiB,
               [](double b, int) {
                 return b == 64 * MiB    ? 20.0
                        : b == 128 * MiB ? 22.0
                        : b == 256 * MiB ? 15.5
                        : b > 256 * MiB  ? 20.0
                                         : steps(b);
               }),
       kCaches, 16 * MiB, "DRAM", stepCachesThen({"DRAM", true, 64 * MiB, 1024 * MiB, 20.5})},
      // A plateau past the last-level cache over more working sets than the cache's own, slower
      // than it and faster than memory: the cache keeps its own plateau.
      {"a longer plateau past the cache",
       sweepOf(8192 * MiB,
               [](double b, int) {
                 return b == 32 * MiB     ? 78.0
                        : b <= 16 * MiB   ? steps(b)
                        : b <= 1024 * MiB ? 60.0
                        : b == 2048 * MiB ? 35.0
                                          : 20.0;
               }),
       kCaches, 16 * MiB, "DRAM", stepCachesThen({"DRAM", true, 4096 * MiB, 8192 * MiB, 20})},
      // Memory from one point past the cache (a sweep that stopped there): not resolved.
      {"memory from one point",
       sweepOf(32 * MiB, [](double b, int) { return b == 32 * MiB ? 20.0 : steps(b); }), kCaches,
       16 * MiB, "DRAM", stepCachesThen({"DRAM", false, 0, 0, 0})},
      // A plateau slower than a later one (past a slower one between them) by less than the
      // tolerance of 1.25 (170 against 200) is a level; by more (155) it is the launch's own
      // cost, and no level. The one between, at half the later one's rate, is none either.
      {"a rise within the tolerance",
       sweepOf(256 * MiB, [](double b, int) { return rising(b, 170); }),
       kCaches,
       16 * MiB,
       "DRAM",
       {{"L1", true, 16 * KiB, 64 * KiB, 170},
        {"L2", false, 0, 0, 0},
        {"L3", true, 4 * MiB, 16 * MiB, 200},
        kStepLevels[3]}},
      {"a rise past the tolerance",
       sweepOf(256 * MiB, [](double b, int) { return rising(b, 155); }),
       kCaches,
       16 * MiB,
       "DRAM",
       {{"L1", false, 0, 0, 0},
        {"L2", false, 0, 0, 0},
        {"L3", true, 4 * MiB, 16 * MiB, 200},
        kStepLevels[3]}},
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

// Where the sweep stops: past the top (64 MiB here, the cache 16 MiB) only once memory's tail holds
// three points and the last step no longer falls; never past four times the top (1 GiB at least) or
// the cap.
TEST(MemoryLevels, TheSweepGoesOnUntilMemorysTailHoldsThreePoints) {
  const double top = 64 * MiB, cache = 16 * MiB;
  // The working sets from 32 MiB by factors of the square root of two, at these rates.
  const auto tail = [](std::vector<double> rates) {
    std::vector<SweepPoint> s;
    double b = 32 * MiB;
    for (const double r : rates) s.push_back({b, r}), b *= std::sqrt(2.0);
    return s;
  };
  const std::vector<double> falling = {100, 60, 40, 25, 15, 10, 7, 5, 4, 3, 2};  // to 1 GiB
  const struct {
    const char* what;
    std::vector<SweepPoint> sweep;
    double top, cap;
    bool goesOn;
  } cases[] = {
      {"below the top", tail({100, 20}), top, 1e12, true},
      {"still falling past it", tail({100, 60, 40, 25}), top, 1e12, true},
      {"flat, its tail three points", tail({100, 21, 20, 20}), top, 1e12, false},
      // A busy host's noise: the last step rose, and the two before it are no plateau.
      {"a rise that leaves a tail of one", tail({100, 30, 20, 28}), top, 1e12, true},
      {"flat, a tail of two", tail({100, 60, 20, 20}), top, 1e12, true},
      {"falling at four times the top", tail({100, 60, 40, 25, 15, 10, 7}), top, 1e12, true},
      {"falling at 1 GiB", tail(falling), top, 1e12, false},
      {"falling at 1 GiB, a top of 512 MiB", tail(falling), 512 * MiB, 1e12, true},
      {"the cap next", tail({100, 60, 40, 25}), top, 100 * MiB, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sweepGoesOn(c.sweep, c.top, c.cap, cache), c.goesOn) << c.what;
  }
}

TEST(MemoryLevels, WhatCouldNotBeMeasuredSaysWhy) {
  const std::vector<MemoryLevel> levels = findLevels(
      sweepOf(8 * MiB, [](double b, int) { return steps(b); }), kCaches, 16 * MiB, "DRAM");
  ASSERT_FALSE(levels.empty());
  EXPECT_FALSE(levels.back().measured);
  EXPECT_NE(levels.back().note.find("8.0 MiB"), std::string::npos) << levels.back().note;
  EXPECT_NE(levels.back().note.find("16.0 MiB"), std::string::npos) << levels.back().note;
  // Nothing at all to find: no plateau, and memory not resolved.
  const std::vector<MemoryLevel> none = findLevels({}, kCaches, 16 * MiB, "DRAM");
  ASSERT_EQ(none.size(), 4u);
  for (const MemoryLevel& l : none) EXPECT_FALSE(l.measured) << l.name;
  EXPECT_EQ(none[0].note, "no plateau of two or more working sets of the sweep stands for it");
}

}  // namespace

namespace {

// A sweep recorded on a host (tests/sweeps/): its points and the caches the run met there.
struct Recorded {
  std::string name;
  bool streaming;  // taken with the streaming sweep, which resolves every level
  std::vector<SweepPoint> sweep;
  std::vector<CacheLevel> caches;
  double lastLevel = 0;
};

Recorded recorded(const std::string& name) {
  std::ifstream in(std::string(MATMUL_TEST_DATA) + "/sweeps/" + name);
  const nlohmann::json j = nlohmann::json::parse(in);
  Recorded r{name, j["note"].get<std::string>().find("streaming") != std::string::npos, {}, {}};
  for (const auto& p : j["sweep"]) r.sweep.push_back({p["bytes"], p["gbps"]});
  for (const auto& c : j["caches"]) r.caches.push_back({c["name"], c["bytes"]});
  r.lastLevel = j["last_level_bytes"];
  return r;
}

// What every host shares, on sweeps recorded on three (two runtimes, an earlier sweep among
// them, and sweeps taken beside a busy loop on every processor): each cache and memory named once,
// in order; each measured level from two or more points of its own, faster than every later one
// (within the plateau's tolerance); with the streaming sweep, every level measured.
TEST(MemoryLevels, RecordedSweepsOfThreeHostsGiveTheLevelsInOrder) {
  for (const char* name : {"epyc-zen1-vm-pocl-15.json", "epyc-zen5-vm-pocl-15-on-6.json",
                           "epyc-zen5-vm-intel-6.json", "epyc-zen5-vm-pocl-6.json",
                           "epyc-zen5-vm-pocl-15.json", "epyc-zen5-vm-intel-6-streaming.json",
                           "epyc-zen5-vm-pocl-15-busy.json", "epyc-zen5-vm-intel-15-busy.json"}) {
    const Recorded r = recorded(name);
    const std::vector<MemoryLevel> levels = findLevels(r.sweep, r.caches, r.lastLevel, "DRAM");
    std::vector<std::string> names;
    for (const MemoryLevel& l : levels) names.push_back(l.name);
    EXPECT_EQ(names, (std::vector<std::string>{"L1", "L2", "L3", "DRAM"})) << name;
    double slowest = 1e30;
    for (const MemoryLevel& l : levels) {
      if (!l.measured) {
        EXPECT_FALSE(r.streaming) << name << ": " << l.name << " not resolved: " << l.note;
        continue;
      }
      EXPECT_GE(l.points, 2) << name << ": " << l.name;
      EXPECT_LE(l.fromBytes, l.toBytes) << name << ": " << l.name;
      EXPECT_LE(l.gbps, slowest * kPlateauTolerance) << name << ": " << l.name;
      slowest = std::min(slowest, l.gbps);
    }
  }
}

}  // namespace
