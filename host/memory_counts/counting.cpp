#include "host/memory_counts/counting.h"

#include <cstdio>
#include <string>

#include "device/opencl/opencl_source.h"
#include "host/explore/space.h"
#include "memory/counting.h"
#include "memory/macro_lines.h"

namespace {

// What to count for a measurement at n: its registered kernel, or a point's own text (the prelude
// and its member line, without the shape, which kernel-check declares from its region).
memory::CountRequest requestOf(const Measurement& m, int n, const explore::Space* space) {
  const kernels::KernelInfo& k = *m.row->kernel;
  memory::CountRequest request;
  request.kernel = k.name;
  request.n = n;
  const explore::Point* point = space != nullptr ? space->pointOf(m.row) : nullptr;
  if (point != nullptr) {
    // The member line with the scheme's macros written out (the prelude's own definitions
    // first), so that each site stands at its access's line.
    request.sourceText =
        space->prelude + memory::writtenOut(std::string(kOpenClLibrarySource) + space->prelude,
                                            point->source.substr(point->source.find('\n') + 1));
    request.regionRows = k.regionRows;
    request.regionCols = k.regionCols;
  }
  return request;
}

}  // namespace

std::vector<std::optional<memory::KernelCounts>> countMemory(const BenchmarkRecord& record,
                                                             bool announce,
                                                             const explore::Space* space,
                                                             bool* ok) {
  *ok = true;
  std::vector<std::optional<memory::KernelCounts>> out(record.measurements.size());
  if (announce) {
    std::fprintf(stderr,
                 "matmul-bench: counting each kernel's memory requests under Oclgrind, at its "
                 "smallest N (first and last work-groups) ...\n");
  }
  std::size_t hot = out.size();
  for (std::size_t i = 0; i < out.size(); ++i) {
    const Measurement& m = record.measurements[i];
    if (!m.onGpu() || !m.measured()) continue;
    // A cold twin runs its hot one's kernel: the counts, a property of the kernel, are the same.
    if (m.besideHot && hot < out.size() && record.measurements[hot].row == m.row) {
      out[i] = out[hot];
      continue;
    }
    hot = i;
    memory::KernelCounts counts;
    std::string error;
    bool limit = false;
    if (!memory::countKernel(requestOf(m, kernels::smallestSize(*m.row->kernel), space), &counts,
                             &error, &limit)) {
      // A kernel the counting backend cannot launch (its resources, a work-group size) is
      // skipped, in the backend's words, and fails nothing: the run measured it.
      std::fprintf(
          stderr, "matmul-bench: %s: %s: %s\n", m.shownLabel().c_str(),
          limit ? "skipped by the memory counts" : "its memory requests could not be counted",
          error.c_str());
      if (!limit) *ok = false;
      continue;
    }
    out[i] = std::move(counts);
  }
  return out;
}
