#include "host/ceilings/memory_levels.h"

#include <algorithm>
#include <cstdio>

namespace {

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool alike(double a, double b) {
  return a > 0 && b > 0 && std::max(a, b) / std::min(a, b) <= kPlateauTolerance;
}

// The index of the smallest cache that holds a working set of that size; caches.size() for none.
std::size_t holding(const std::vector<CacheLevel>& caches, double bytes) {
  std::size_t k = 0;
  while (k < caches.size() && bytes > caches[k].bytes) ++k;
  return k;
}

}  // namespace

std::vector<MemoryLevel> findLevels(std::vector<SweepPoint> sweep,
                                    const std::vector<CacheLevel>& caches, double lastLevelBytes,
                                    const char* memory) {
  std::sort(sweep.begin(), sweep.end(),
            [](const SweepPoint& a, const SweepPoint& b) { return a.bytes < b.bytes; });
  // Runs of neighbours alike to the run's median so far.
  std::vector<std::vector<SweepPoint>> runs;
  for (const SweepPoint& p : sweep) {
    if (!runs.empty()) {
      std::vector<double> rates;
      for (const SweepPoint& q : runs.back()) rates.push_back(q.gbps);
      if (alike(medianOf(rates), p.gbps)) {
        runs.back().push_back(p);
        continue;
      }
    }
    runs.push_back({p});
  }
  std::vector<MemoryLevel> levels;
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
      last.gbps =
          (last.gbps * last.points + level.gbps * level.points) / (last.points + level.points);
      last.points += level.points;
      continue;
    }
    levels.push_back(level);
  }
  // Bandwidth never rises as the working set grows: a plateau slower than one of larger working
  // sets is bound by the launch's own cost, not served by a level, and is none.
  for (std::size_t i = levels.size(); i-- > 0;) {
    double fastestBeyond = 0;
    for (std::size_t j = i + 1; j < levels.size(); ++j) {
      fastestBeyond = std::max(fastestBeyond, levels[j].gbps);
    }
    if (levels[i].gbps * kPlateauTolerance < fastestBeyond) levels.erase(levels.begin() + long(i));
  }
  // A plateau that runs on past the last-level cache is served by the cache up to it and by
  // memory beyond it, at a bandwidth the sweep cannot tell apart: it is split there, each side a
  // level of its own.
  if (lastLevelBytes > 0) {
    for (std::size_t i = 0; i < levels.size(); ++i) {
      MemoryLevel& l = levels[i];
      if (!(l.fromBytes <= lastLevelBytes && l.toBytes > lastLevelBytes)) continue;
      std::vector<double> inside, beyond;
      double lastInside = l.fromBytes, firstBeyond = l.toBytes;
      for (const SweepPoint& p : sweep) {
        if (p.bytes < l.fromBytes || p.bytes > l.toBytes) continue;
        if (p.bytes <= lastLevelBytes) {
          inside.push_back(p.gbps);
          lastInside = p.bytes;
        } else {
          if (beyond.empty()) firstBeyond = p.bytes;
          beyond.push_back(p.gbps);
        }
      }
      MemoryLevel past = l;
      l.toBytes = lastInside;
      l.gbps = medianOf(inside);
      l.points = int(inside.size());
      past.fromBytes = firstBeyond;
      past.gbps = medianOf(beyond);
      past.points = int(beyond.size());
      levels.insert(levels.begin() + long(i) + 1, past);
      break;
    }
  }
  int cache = 0;
  bool memoryFound = false;
  std::vector<bool> shown(caches.size(), false);  // the caches some plateau is named for
  std::vector<MemoryLevel> named;
  for (MemoryLevel& level : levels) {
    if (lastLevelBytes > 0 && level.fromBytes > lastLevelBytes) {
      level.name = memory;
      memoryFound = true;
    } else {
      char name[16];
      std::snprintf(name, sizeof name, "L%d", ++cache);
      level.name = std::string(name);
      // The smallest caches that hold its smallest and its largest working set.
      const std::size_t first = holding(caches, level.fromBytes);
      const std::size_t last = holding(caches, level.toBytes);
      if (first < caches.size()) {
        level.name = caches[first].name;
        if (last != first) {
          level.name.append(" and ");
          level.name.append(last < caches.size() ? caches[last].name : std::string(memory));
        }
        for (std::size_t k = first; k <= last && k < caches.size(); ++k) shown[k] = true;
      }
    }
    // One plateau per name: the one over more working sets.
    if (!named.empty() && named.back().name == level.name) {
      if (level.points > named.back().points) named.back() = level;
      continue;
    }
    named.push_back(level);
  }
  levels = named;
  // A cache no plateau stood for (its working sets bound by the launch's own cost, or a step too
  // short to show) is named as not measured, in its place.
  for (std::size_t k = 0; k < caches.size(); ++k) {
    if (shown[k]) continue;
    MemoryLevel missing;
    missing.name = caches[k].name;
    missing.measured = false;
    missing.note =
        "no plateau of the sweep lies within its working sets (one slower than larger working "
        "sets is the launch's own cost, not the cache's)";
    auto at = levels.begin();
    while (at != levels.end() && at->measured && at->fromBytes <= caches[k].bytes) ++at;
    levels.insert(at, missing);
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
