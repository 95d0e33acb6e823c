// The levels of a device's memory hierarchy, found in a working-set sweep of its bandwidth: the
// plateaus of the curve of bandwidth against working set, each named for the level that serves
// it, and the level past the last cache named as not measured where the sweep could not reach it.
#ifndef MATMUL_HOST_MEMORY_LEVELS_H
#define MATMUL_HOST_MEMORY_LEVELS_H

#include <string>
#include <vector>

// One working set of the sweep and the bandwidth it ran at (the best of its launches).
struct SweepPoint {
  double bytes = 0;
  double gbps = 0;
};

struct MemoryLevel {
  std::string name;      // "L1", "L2", "L3", "DRAM"; on a GPU "L1", "L2", "device memory"
  bool measured = true;  // false for a level the sweep could not reach
  double fromBytes = 0, toBytes = 0;  // the working sets of its plateau
  double gbps = 0;                    // the median of its plateau's bandwidths
  int points = 0;                     // the sweep's points on its plateau
  std::string note;                   // why it was not measured
};

// Two bandwidths within this ratio of each other stand on one plateau.
constexpr double kPlateauTolerance = 1.25;

// The plateaus of a sweep (points in any order): runs of at least two neighbouring working sets
// whose bandwidths lie within kPlateauTolerance of the run's median, smallest working sets first;
// a point between two runs belongs to neither. Each is named in order (L1, L2, ...), but one that
// starts past the last-level cache (lastLevelBytes, 0 where unknown) is memory ("DRAM", on a GPU
// "device memory"); where none does, memory is named as not measured, with the sweep's reach.
std::vector<MemoryLevel> findLevels(std::vector<SweepPoint> sweep, double lastLevelBytes, bool gpu);

#endif
