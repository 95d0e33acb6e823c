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

// Runs of neighbours (ascending working sets) alike to the run's median so far.
std::vector<std::vector<SweepPoint>> runsOf(const std::vector<SweepPoint>& sweep) {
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
  return runs;
}

// A plateau of each run of two or more points; two neighbouring plateaus of one level (a step
// too small to tell) are one.
std::vector<MemoryLevel> plateausOf(const std::vector<std::vector<SweepPoint>>& runs) {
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
  return levels;
}

// Bandwidth never rises as the working set grows: a plateau slower than one of larger working
// sets (past the tolerance) is bound by the launch's own cost, not served by a level, and is
// none.
void dropRises(std::vector<MemoryLevel>* levels) {
  for (std::size_t i = levels->size(); i-- > 0;) {
    double fastestBeyond = 0;
    for (std::size_t j = i + 1; j < levels->size(); ++j) {
      fastestBeyond = std::max(fastestBeyond, (*levels)[j].gbps);
    }
    if ((*levels)[i].gbps * kPlateauTolerance < fastestBeyond) {
      levels->erase(levels->begin() + long(i));
    }
  }
}

// A plateau split at a working-set size: the points up to it and those beyond.
void splitAt(const std::vector<SweepPoint>& sweep, double bytes, MemoryLevel* l,
             MemoryLevel* past) {
  std::vector<double> inside, beyond;
  double lastInside = l->fromBytes, firstBeyond = l->toBytes;
  for (const SweepPoint& p : sweep) {
    if (p.bytes < l->fromBytes || p.bytes > l->toBytes) continue;
    if (p.bytes <= bytes) {
      inside.push_back(p.gbps);
      lastInside = p.bytes;
    } else {
      if (beyond.empty()) firstBeyond = p.bytes;
      beyond.push_back(p.gbps);
    }
  }
  *past = *l;
  l->toBytes = lastInside;
  l->gbps = medianOf(inside);
  l->points = int(inside.size());
  past->fromBytes = firstBeyond;
  past->gbps = medianOf(beyond);
  past->points = int(beyond.size());
}

// A plateau that runs on past the last-level cache is served by the cache up to it and by memory
// beyond it, at a bandwidth the sweep cannot tell apart: it is split there, each side a level of
// its own.
void splitAtLastLevel(const std::vector<SweepPoint>& sweep, double lastLevelBytes,
                      std::vector<MemoryLevel>* levels) {
  if (lastLevelBytes <= 0) return;
  for (std::size_t i = 0; i < levels->size(); ++i) {
    MemoryLevel& l = (*levels)[i];
    if (!(l.fromBytes <= lastLevelBytes && l.toBytes > lastLevelBytes)) continue;
    MemoryLevel past;
    splitAt(sweep, lastLevelBytes, &l, &past);
    levels->insert(levels->begin() + long(i) + 1, past);
    return;
  }
}

// A cache plateau's name: the smallest caches that hold its smallest and its largest working
// set ("L2", "L2 and L3"), or by order ("L1", ...) with no caches known; the caches it stands for
// marked in *shown.
std::string cacheName(const MemoryLevel& level, int order, const std::vector<CacheLevel>& caches,
                      const char* memory, std::vector<bool>* shown) {
  const std::size_t first = holding(caches, level.fromBytes);
  const std::size_t last = holding(caches, level.toBytes);
  if (first >= caches.size()) {
    char byOrder[16];
    std::snprintf(byOrder, sizeof byOrder, "L%d", order);
    return byOrder;
  }
  std::string name = caches[first].name;
  if (last != first) name += " and " + (last < caches.size() ? caches[last].name : memory);
  for (std::size_t k = first; k <= last && k < caches.size(); ++k) (*shown)[k] = true;
  return name;
}

// Each plateau named, one plateau per name (the one over more working sets); *memoryFound when
// one lies past the last-level cache.
std::vector<MemoryLevel> named(std::vector<MemoryLevel> levels,
                               const std::vector<CacheLevel>& caches, double lastLevelBytes,
                               const char* memory, std::vector<bool>* shown, bool* memoryFound) {
  int cache = 0;
  std::vector<MemoryLevel> out;
  for (MemoryLevel& level : levels) {
    const bool past = lastLevelBytes > 0 && level.fromBytes > lastLevelBytes;
    level.name = past ? std::string(memory) : cacheName(level, ++cache, caches, memory, shown);
    *memoryFound = *memoryFound || past;
    if (!out.empty() && out.back().name == level.name) {
      if (level.points > out.back().points) out.back() = level;
      continue;
    }
    out.push_back(level);
  }
  return out;
}

// A cache no plateau stood for (its working sets bound by the launch's own cost, or a step too
// short to show) is named as not measured, in its place.
void markMissingCaches(const std::vector<CacheLevel>& caches, const std::vector<bool>& shown,
                       std::vector<MemoryLevel>* levels) {
  for (std::size_t k = 0; k < caches.size(); ++k) {
    if (shown[k]) continue;
    MemoryLevel missing;
    missing.name = caches[k].name;
    missing.measured = false;
    missing.note =
        "no plateau of the sweep lies within its working sets (one slower than larger working "
        "sets is the launch's own cost, not the cache's)";
    auto at = levels->begin();
    while (at != levels->end() && at->measured && at->fromBytes <= caches[k].bytes) ++at;
    levels->insert(at, missing);
  }
}

// Memory as not measured, with the sweep's reach.
MemoryLevel missingMemory(const std::vector<SweepPoint>& sweep, double lastLevelBytes,
                          const char* memory) {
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
  return missing;
}

}  // namespace

std::vector<MemoryLevel> findLevels(std::vector<SweepPoint> sweep,
                                    const std::vector<CacheLevel>& caches, double lastLevelBytes,
                                    const char* memory) {
  std::sort(sweep.begin(), sweep.end(),
            [](const SweepPoint& a, const SweepPoint& b) { return a.bytes < b.bytes; });
  std::vector<MemoryLevel> levels = plateausOf(runsOf(sweep));
  dropRises(&levels);
  splitAtLastLevel(sweep, lastLevelBytes, &levels);
  std::vector<bool> shown(caches.size(), false);  // the caches some plateau is named for
  bool memoryFound = false;
  levels = named(std::move(levels), caches, lastLevelBytes, memory, &shown, &memoryFound);
  markMissingCaches(caches, shown, &levels);
  if (!memoryFound) levels.push_back(missingMemory(sweep, lastLevelBytes, memory));
  return levels;
}
