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

// The plateaus of a sweep (points in any order): runs of at least two neighbouring working sets
// whose bandwidths lie within kPlateauTolerance of the run's median, smallest working sets first;
// a point between two runs belongs to neither, and neighbouring runs alike are one. A plateau
// that runs on past the last-level cache (lastLevelBytes, 0 where unknown) is split there. A
// plateau within the caches is named for the smallest of the caches (ascending) that holds its
// smallest working set, and, where its largest needs a larger one, for both ("L2 and L3"); one
// plateau per name, the one over more working sets. With no caches known they are named by order
// (L1, L2, ...). A plateau past the last-level cache is memory; where none is, memory is named as
// not measured, with the sweep's reach.
std::vector<MemoryLevel> findLevels(std::vector<SweepPoint> sweep,
                                    const std::vector<CacheLevel>& caches, double lastLevelBytes,
                                    const char* memory);

#endif
