// The levels of a device's memory hierarchy, found in a working-set sweep of its bandwidth: the
// plateaus of the curve of bandwidth against working set, each named for the level that serves
// it, and memory named as not measured where the sweep could not reach past the last cache.
#ifndef MATMUL_HOST_MEMORY_LEVELS_H
#define MATMUL_HOST_MEMORY_LEVELS_H

#include <string>
#include <vector>

// One working set of the sweep and the bandwidth it ran at (the best of its launches).
struct SweepPoint {
  double bytes = 0;
  double gbps = 0;
};

// A cache of the device: its name and its capacity over all the cores the sweep runs on.
struct CacheLevel {
  std::string name;
  double bytes = 0;
};

struct MemoryLevel {
  std::string name;                   // "L1", "L2", "L3", "DRAM"; on a GPU "device memory"
  bool measured = true;               // false for a level the sweep could not reach
  double fromBytes = 0, toBytes = 0;  // the working sets of its plateau
  double gbps = 0;                    // the median of its plateau's bandwidths
  int points = 0;                     // the sweep's points on its plateau
  std::string note;                   // why it was not measured
};

// Two bandwidths within this ratio of each other stand on one plateau.
constexpr double kPlateauTolerance = 1.25;

// The levels of a sweep (points in any order). Memory first: the sweep's tail past the
// last-level cache (lastLevelBytes, 0 where unknown), walking back from its largest working set
// while each point lies within kPlateauTolerance of the median of those before it, where it holds
// two or more points and the point before it is a step down (not within the tolerance of its
// median); where the tail ends in a noisy point instead, the last of the plateaus below that
// starts past the last-level cache; else memory is named as not measured, with the sweep's
// reach. Then the caches' plateaus, from the points before memory's: runs of at least two
// neighbouring working sets whose bandwidths lie within kPlateauTolerance of the run's median,
// smallest working sets first; a point between two runs belongs to neither, and neighbouring runs
// alike are one. Each is named for the smallest cache (ascending) that holds the middle of its
// working sets, the last-level one past it; one plateau per name, the one within the cache's size
// before one past it, then the one over more working sets; a plateau slower than a later level past
// the tolerance is the launch's cost and none. With no caches known they are named by order (L1,
// L2, ...); a cache no plateau stands for is named as not measured.
std::vector<MemoryLevel> findLevels(std::vector<SweepPoint> sweep,
                                    const std::vector<CacheLevel>& caches, double lastLevelBytes,
                                    const char* memory);

// The points at the end of a sweep (ascending working sets) that would stand for memory: walking
// back from the largest working set, those past the last-level cache each within
// kPlateauTolerance of the median of those taken, before findLevels' step-down check.
std::size_t memoryTailPoints(const std::vector<SweepPoint>& sweep, double lastLevelBytes);

#endif
