// A search of a space within a time budget (--explore-budget): instead of every point, random
// points first (a tenth of the space, for a third of the budget at most), then a local search from
// the fastest (each untried neighbour, one step along one axis, the best of them the next centre
// until none is faster), then again from the fastest point not yet tried around, until the budget
// runs out or every point is tried. Each point is compiled, checked against the reference product
// and sampled as a point of the full grid is
// (--explore-samples, ranked by its median), and kept in the cache at once, so that a later
// search takes it from there without spending its budget on it: the search resumes.
#ifndef MATMUL_HOST_EXPLORE_SEARCH_H
#define MATMUL_HOST_EXPLORE_SEARCH_H

#include "device/device.h"
#include "host/explore/space.h"
#include "host/measurement_resources.h"
#include "host/settings.h"

namespace explore {

struct SearchOutcome {
  int candidates = 0;  // the space's points that can run
  int tried = 0;       // of them, those the search took (measured, from the cache, or wrong)
  int fromCache = 0;
  double seconds = 0;  // the time the search took
  const Point* best = nullptr;
  double bestGops = 0;
  int bestAfterTried = 0;  // the points tried when it found the best, that one included
  double bestAfterSeconds = 0;
};

// Searches the space at its N for about budgetSeconds; every point it did not try is left out
// as untried. The seed orders the random points.
SearchOutcome searchSpace(Space* space, double budgetSeconds, gpu::Backend& backend,
                          const BenchmarkSettings& settings, const MeasurementResources& resources);

}  // namespace explore

#endif
