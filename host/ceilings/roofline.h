// Where a kernel's rate is bounded: the cache-aware roofline. Its intensity is its operations
// over the bytes it asks of the first level (every global and shared word per multiply-add:
// counted under Oclgrind where --memory-counts ran, its traffic model otherwise), and every
// measured level of the memory hierarchy is a roof over that one axis (its bandwidth times the
// intensity), with the integer peak over all. A kernel's point must lie under the first level's
// roof (the highest of the memory roofs) and under the integer peak: the lower of the two is the
// rate it can attain and the roof that binds it, whatever it measured, and a rate above it is a
// fault of the model or of the ceilings. The compulsory traffic (A and B read once, C written once:
// 12 N^2 bytes for 2 N^3 operations) is the highest intensity memory could see, and memory's
// bandwidth times it the kernel's bound there.
#ifndef MATMUL_HOST_ROOFLINE_H
#define MATMUL_HOST_ROOFLINE_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/ceilings/ceilings.h"
#include "host/ceilings/traffic_model.h"
#include "memory/memory_counts.h"

// One roof at a kernel's intensity: a level's (or the integer peak's) figure.
struct Roof {
  std::string name;  // "integer", a level's name ("L2", "DRAM"), or "shared memory"
  double gbps = 0;   // its bandwidth; 0 for the integer peak
  double gops = 0;   // what it allows the kernel
};

struct Roofline {
  double wordsPerMad = 0;   // words asked of the first level per multiply-add
  bool counted = false;     // from the counts, not the model
  double opsPerByte = 0;    // the cache-aware intensity
  std::vector<Roof> roofs;  // the integer peak, then every measured level's roof
  double integerGops = 0;
  double attainableGops = 0;  // the least of the integer peak and the first level's roof
  Roof attainable;            // the roof that gives it
  double compulsoryOpsPerByte = 0;
  // What memory allows at the compulsory intensity: its bandwidth times it, under the integer
  // peak (no rate above what the device can do); 0 where memory was not measured.
  double memoryBoundGops = 0;
  double dataSheetGops = 0;  // the device's data-sheet integer peak; 0 where unknown
};

// The roofline of a kernel asking wordsPerMad words of the first level per multiply-add, at N.
Roofline rooflineOf(double wordsPerMad, const Ceilings& ceilings, int n);

// A GPU measurement's kernel-only rate against the ceilings: its traffic, its roofline, the rate
// (and its slowest sample's) where it has one, and the roof that binds it (the attainable one).
struct Standing {
  Traffic traffic;
  Roofline roofline;
  std::optional<double> kernelGops;
  std::optional<double> slowestGops;  // the rate of its slowest kernel-only sample
  Roof binding;
  bool aboveRoof = false;  // even its slowest sample stands above the attainable rate
};

// A measurement's memory requests as counted (--memory-counts), by its index in the record;
// nullptr where they were not.
using CountsOf = std::function<const memory::KernelCounts*(std::size_t index)>;
inline const memory::KernelCounts* noCounts(std::size_t) { return nullptr; }

// None for the host product or a run without ceilings. Its words asked of the first level are
// the counts' where given, else its traffic model's.
std::optional<Standing> standingOf(const std::optional<Ceilings>& ceilings, int n,
                                   const Measurement& m,
                                   const memory::KernelCounts* counts = nullptr);

// One warning per measurement whose slowest kernel-only sample still stands above its attainable
// rate (its first level's roof or the integer peak): the roofline's model does not hold for it.
std::vector<std::string> rooflineWarnings(const std::optional<Ceilings>& ceilings, int n,
                                          const BenchmarkRecord& record,
                                          const CountsOf& countsOf = noCounts);

#endif
