#include "host/ceilings/memory_levels.h"

#include <algorithm>
#include <cmath>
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

// The index of the cache a plateau stands for: the smallest that holds the middle of its working
// sets (their geometric mean); past the last-level cache, the last-level cache's (a virtual
// machine may keep cache speed somewhat past the size it reports); caches.size() for none known.
std::size_t cacheOf(const MemoryLevel& level, const std::vector<CacheLevel>& caches) {
  if (caches.empty()) return 0;
  return std::min(holding(caches, std::sqrt(level.fromBytes * level.toBytes)), caches.size() - 1);
}

// Whether a plateau's middle lies past every cache (its name the last-level cache's by default).
bool pastCaches(const MemoryLevel& level, const std::vector<CacheLevel>& caches) {
  return holding(caches, std::sqrt(level.fromBytes * level.toBytes)) == caches.size();
}

// Folds into memory the plateaus before it that start past the last-level cache and are alike
// to it (the machine's bandwidth moved during the sweep), as neighbouring plateaus alike are one.
void foldIntoMemory(std::vector<MemoryLevel>* levels, double lastLevelBytes, MemoryLevel* memory) {
  while (!levels->empty() && levels->back().fromBytes > lastLevelBytes &&
         alike(levels->back().gbps, memory->gbps)) {
    const MemoryLevel& before = levels->back();
    memory->fromBytes = before.fromBytes;
    memory->gbps = (memory->gbps * memory->points + before.gbps * before.points) /
                   (memory->points + before.points);
    memory->points += before.points;
    levels->pop_back();
  }
}

// The cache plateaus named, each for the cache it stands for ("L1", ...; by order with no caches
// known), one plateau per name, in the order of the caches.
std::vector<MemoryLevel> named(std::vector<MemoryLevel> levels,
                               const std::vector<CacheLevel>& caches, std::vector<bool>* shown) {
  std::vector<MemoryLevel> out;
  std::vector<int> at(caches.size(), -1);  // each cache's plateau in out
  for (std::size_t i = 0; i < levels.size(); ++i) {
    MemoryLevel level = levels[i];
    if (caches.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "L%zu", i + 1);
      level.name = name;
      out.push_back(level);
      continue;
    }
    const std::size_t k = cacheOf(level, caches);
    level.name = caches[k].name;
    (*shown)[k] = true;
    if (at[k] < 0) {
      at[k] = int(out.size());
      out.push_back(level);
      continue;
    }
    // Of two plateaus for one cache, the one within the cache's size before one past it (past
    // the last-level cache, a plateau only stands for it where none within does), then the one
    // over more working sets.
    MemoryLevel& held = out[std::size_t(at[k])];
    const bool within = !pastCaches(level, caches), heldWithin = !pastCaches(held, caches);
    if (within != heldWithin ? within : level.points > held.points) held = level;
  }
  return out;
}

// A cache no plateau stood for (its working sets bound by the launch's own cost, or a step too
// short to show) is not resolved, in its place among the caches.
void markMissingCaches(const std::vector<CacheLevel>& caches, const std::vector<bool>& shown,
                       std::vector<MemoryLevel>* levels) {
  for (std::size_t k = 0; k < caches.size(); ++k) {
    if (shown[k]) continue;
    MemoryLevel missing;
    missing.name = caches[k].name;
    missing.measured = false;
    missing.note = "no plateau of two or more working sets of the sweep stands for it";
    // Before the first level of a later cache, or memory.
    auto at = levels->begin();
    while (at != levels->end() && at->name != caches[k].name) {
      bool later = true;
      for (std::size_t j = 0; j < k; ++j) later = later && at->name != caches[j].name;
      if (later) break;
      ++at;
    }
    levels->insert(at, missing);
  }
}

// Memory as not resolved, with the sweep's reach.
MemoryLevel missingMemory(const std::vector<SweepPoint>& sweep, double lastLevelBytes,
                          const char* memory) {
  MemoryLevel missing;
  missing.name = memory;
  missing.measured = false;
  const double reach = sweep.empty() ? 0 : sweep.back().bytes;
  char note[160];
  std::snprintf(note, sizeof note,
                "the sweep reached %.1f MiB without a plateau of two or more working sets past the "
                "last-level cache of %.1f MiB",
                reach / (1 << 20), lastLevelBytes / (1 << 20));
  missing.note = lastLevelBytes > 0 ? note : "the device reports no last-level cache";
  return missing;
}

// Memory first, from the sweep's end (its tail, or the last plateau past the last-level cache
// where the tail ends in a noisy point), into *memory; the caches' plateaus from the points before
// it into *levels. Whether memory was found.
bool splitMemory(std::vector<SweepPoint>* sweep, double lastLevelBytes,
                 std::vector<MemoryLevel>* levels, MemoryLevel* memory) {
  const std::size_t tail = memoryTailPoints(*sweep, lastLevelBytes);
  if (tail >= 2) {
    const auto first = sweep->end() - long(tail);
    const MemoryLevel m = plateausOf({std::vector<SweepPoint>(first, sweep->end())}).front();
    // A tail as fast as the point before it is no step down: no memory of its own.
    if (first == sweep->begin() || !alike(m.gbps, (first - 1)->gbps)) {
      *memory = m;
      sweep->erase(first, sweep->end());
      *levels = plateausOf(runsOf(*sweep));
      foldIntoMemory(levels, lastLevelBytes, memory);
      return true;
    }
  }
  *levels = plateausOf(runsOf(*sweep));
  // A tail that ends in a noisy point (the sweep stopped at its reach): memory is the last
  // plateau that starts past the last-level cache, where there is one.
  if (!levels->empty() && lastLevelBytes > 0 && levels->back().fromBytes > lastLevelBytes) {
    *memory = levels->back();
    levels->pop_back();
    return true;
  }
  return false;
}

}  // namespace

std::size_t memoryTailPoints(const std::vector<SweepPoint>& sweep, double lastLevelBytes) {
  std::vector<double> rates;
  std::size_t i = sweep.size();
  while (i > 0 && lastLevelBytes > 0 && sweep[i - 1].bytes > lastLevelBytes &&
         (rates.empty() || alike(medianOf(rates), sweep[i - 1].gbps))) {
    rates.push_back(sweep[--i].gbps);
  }
  return rates.size();
}

std::vector<MemoryLevel> findLevels(std::vector<SweepPoint> sweep,
                                    const std::vector<CacheLevel>& caches, double lastLevelBytes,
                                    const char* memory) {
  std::sort(sweep.begin(), sweep.end(),
            [](const SweepPoint& a, const SweepPoint& b) { return a.bytes < b.bytes; });
  std::vector<MemoryLevel> levels;
  MemoryLevel memoryLevel;
  const bool memoryFound = splitMemory(&sweep, lastLevelBytes, &levels, &memoryLevel);
  memoryLevel.name = memory;
  // A cache plateau slower than memory past the tolerance is the launch's cost, as one slower
  // than a later cache's is.
  if (memoryFound) levels.push_back(memoryLevel);
  dropRises(&levels);
  if (memoryFound) levels.pop_back();
  std::vector<bool> shown(caches.size(), false);  // the caches some plateau is named for
  levels = named(std::move(levels), caches, &shown);
  markMissingCaches(caches, shown, &levels);
  levels.push_back(memoryFound ? memoryLevel : missingMemory(sweep, lastLevelBytes, memory));
  return levels;
}
