// The division space of a scheme (--explore): every R x S of it in the ranges asked for, each
// point a kernel compiled at run time from the scheme's own source, or left out with its reason.
#ifndef MATMUL_HOST_EXPLORE_SPACE_H
#define MATMUL_HOST_EXPLORE_SPACE_H

#include <deque>
#include <string>
#include <vector>

#include "device/device_info.h"
#include "host/algorithm_table.h"
#include "host/explore/cache.h"
#include "kernels/kernels.h"

namespace explore {

// A scheme the space can be explored in: its name on the command line, the registry's scheme
// whose members are its points, and the first algorithm number of its points (number + 100 R + S).
struct SchemeRow {
  const char* name;
  kernels::Scheme scheme;
  int numbers;
};

inline constexpr SchemeRow kSchemes[] = {
    {"shared-sum", kernels::Scheme::SharedSum, 10000},
};

const SchemeRow* findScheme(const std::string& name);
std::string schemeNames();  // "shared-sum", for messages and --help

// The ranges of R and S asked for, each inclusive.
struct Range {
  int first = 1, last = 8;
};
constexpr int kLargestFactor = 16;

// One point of the space: its shape, and either its kernel (a registry row made at run time) or
// why it is left out.
struct Point {
  int rowBands = 0, columnGroups = 0;
  std::string excluded;  // why it is not measured; empty when it is
  std::string member;    // the registry member it equals, by kernel name; empty for none
  std::string source;    // its kernel's text: the scheme's member line, under its own name
  double compileMs = 0;  // the time its kernel took to build
  kernels::KernelInfo kernel{};
  AlgorithmRow row{};
};

// The points of a space, R down and S across in order, with the storage their rows point into.
struct Space {
  const SchemeRow* scheme = nullptr;
  Range rows, columns;
  int n = 0;
  std::string prelude;  // text put before each point's kernel (--explore-prelude)
  std::deque<Point> points;
  std::deque<std::string> names;  // the kernel names and labels the rows point to
  Cache cache;                    // where its measured points are kept for a later run

  int measuredCount() const;
  const Point* pointOf(const AlgorithmRow* row) const;  // the point of that row, or nullptr
};

// The space at N on the device: every point, those that break a constraint (the region divides
// N; the shared arrays fit both the scheme's static limit and the device's) with their reason.
Space spaceOf(const SchemeRow& scheme, Range rows, Range columns, int n,
              const gpu::DeviceInfo& device, const std::string& prelude);

// Compiles every point that is still in through the backend, each alone; one that fails is left
// out with the compiler's line. Prints progress when asked.
void compilePoints(Space* space, bool progress);

}  // namespace explore

#endif
