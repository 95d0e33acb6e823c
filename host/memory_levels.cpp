/*
 * Turns a bandwidth sweep into named memory levels in three passes over points sorted by size.
 * Neighbours are grouped into runs of similar rate, runs of two or more points become levels, and
 * the levels are then named. Naming needs the ascending order, because a level's name depends on
 * those before it.
 */
#include "host/memory_levels.h"

#include <algorithm>
#include <cstdio>

namespace {

// Sorts its own copy; v must hold at least one value.
double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The ratio is symmetric: 100 and 125 are alike, 100 and 126 are not. A zero rate is alike to
// nothing, not even another zero.
bool alike(double a, double b) {
  return a > 0 && b > 0 && std::max(a, b) / std::min(a, b) <= kPlateauTolerance;
}

}  // namespace

std::vector<MemoryLevel> findLevels(std::vector<SweepPoint> sweep, double lastLevelBytes,
                                    bool gpu) {
  std::sort(sweep.begin(), sweep.end(),
            [](const SweepPoint& a, const SweepPoint& b) { return a.bytes < b.bytes; });
  // Runs of neighbours alike to the run's median so far.
  std::vector<std::vector<SweepPoint>> runs;
  for (const SweepPoint& p : sweep) {
    if (!runs.empty()) {
      std::vector<double> rates;
      for (const SweepPoint& q : runs.back()) rates.push_back(q.gbps);
      // Compared with the median, not the last point, so a slow drift cannot chain into one
      // plateau: after 100 and 120 (median 110), 135 joins but 140 starts a new run.
      if (alike(medianOf(rates), p.gbps)) {
        runs.back().push_back(p);
        continue;
      }
    }
    runs.push_back({p});
  }
  std::vector<MemoryLevel> levels;
  const char* memory = gpu ? "device memory" : "DRAM";
  for (const std::vector<SweepPoint>& run : runs) {
    if (run.size() < 2) continue;  // a step between two plateaus
    std::vector<double> rates;
    for (const SweepPoint& q : run) rates.push_back(q.gbps);
    MemoryLevel level;
    level.fromBytes = run.front().bytes;
    level.toBytes = run.back().bytes;
    level.gbps = medianOf(rates);
    level.points = int(run.size());
    // Two neighbouring plateaus of one level (a step too small to tell) are one.
    if (!levels.empty() && alike(levels.back().gbps, level.gbps)) {
      MemoryLevel& last = levels.back();
      last.toBytes = level.toBytes;
      // Weighted by points: 100 over 3 points and 90 over 2 give 96.
      last.gbps =
          (last.gbps * last.points + level.gbps * level.points) / (last.points + level.points);
      last.points += level.points;
      continue;
    }
    levels.push_back(level);
  }
  int cache = 0;
  bool memoryFound = false;
  for (MemoryLevel& level : levels) {
    // Only the start counts, so a plateau that begins within the cache and ends past it is still
    // named as a cache.
    if (lastLevelBytes > 0 && level.fromBytes > lastLevelBytes && !memoryFound) {
      level.name = memory;
      memoryFound = true;
    } else {
      level.name = memoryFound ? memory : "L" + std::to_string(++cache);
    }
  }
  if (!memoryFound) {
    MemoryLevel missing;
    missing.name = memory;
    missing.measured = false;
    const double reach = sweep.empty() ? 0 : sweep.back().bytes;
    char note[160];
    std::snprintf(note, sizeof note,
                  "the sweep reached %.1f MiB, not a plateau past the last-level cache of %.1f "
                  "MiB",
                  reach / (1 << 20), lastLevelBytes / (1 << 20));
    missing.note = lastLevelBytes > 0 ? note : "the device reports no last-level cache";
    levels.push_back(missing);
  }
  return levels;
}
