// An estimate from the compiled code of how fast one SM runs a kernel's hot loops: the clocks
// each pipe needs for one warp's multiply-add, the pipe that saturates first, and the
// multiply-adds per clock that leaves. It leaves out latency, occupancy and everything outside
// the hot loops.
#ifndef MATMUL_HOST_GPU_VIEW_ESTIMATE_H
#define MATMUL_HOST_GPU_VIEW_ESTIMATE_H

#include <optional>

#include "host/gpu_view/arch_table.h"
#include "host/gpu_view/sass.h"

namespace gpuview {

// What the memory counts measured per request, where they ran (wavefronts for shared memory,
// 32-byte sectors for global memory); negative for a kind they did not count. Without a count a
// request of w words per thread costs its fewest: w wavefronts, 4 w sectors.
struct CountedCosts {
  double sharedLoad = -1, sharedStore = -1, globalLoad = -1, globalStore = -1;
};

// What every output of the estimate says of it.
inline constexpr const char kEstimateNote[] =
    "an estimate from the compiled code (NVRTC, nvdisasm), not a measurement: one SM's pipes "
    "over the hot loops, without latency, occupancy or the code outside them";

struct Estimate {
  // Clocks of one SM per warp multiply-add of the product, per pipe. Every IMAD takes the
  // multiply-add pipe (an IMAD.WIDE twice as long), each warp instruction an issue slot.
  double issue = 0, multiplyAdd = 0, shared = 0, l1 = 0, alu = 0;
  // The largest: "issue", "multiply-add", "shared memory", "L1", "ALU".
  const char* pipe = "";
  double madsPerClock = 0;  // per SM: 32 over the largest
  double shareOfPeak = 0;   // over the architecture's multiply-adds per clock
  bool counted = false;     // the memory costs are the counts', not the fewest
  // Its memory was not counted (the counting backend could not launch it, or is not here): its
  // fewest costs would flatter it beside the counted ones, so it has no share of the peak and no
  // place in a ranking.
  bool uncounted = false;
};

Estimate estimateOf(const ArchRow& arch, const Mix& mix, const std::optional<CountedCosts>& costs);

}  // namespace gpuview

#endif
