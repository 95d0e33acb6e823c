#include "host/run/memory_counting.h"

#include <cstdio>
#include <vector>

#include "memory/memory_counts.h"

namespace {

std::string checker() { return memory::besideThisProgram("kernel-check"); }
std::string plugin() { return memory::besideThisProgram(memory::kPluginFile); }

}  // namespace

std::string memoryCountingProblem() {
  if (std::FILE* f = std::fopen(checker().c_str(), "rb")) {
    std::fclose(f);
    return memory::countingUnavailable(plugin());
  }
  return "counting runs " + checker() + ", which is not there (it is built with the program)";
}

bool countMemory(BenchmarkRecord* record, bool announce) {
  bool ok = true;
  record->memoryCounted = true;
  if (announce) {
    std::fprintf(stderr,
                 "matmul-bench: counting each kernel's memory requests under Oclgrind, at its "
                 "smallest N (first and last work-groups) ...\n");
  }
  const Measurement* hot = nullptr;
  for (Measurement& m : record->measurements) {
    // A point of an explored space is no registered kernel, which the counting child runs.
    if (!m.onGpu() || !m.measured() || m.row->set == kernels::Set::Point) continue;
    // A cold twin runs its hot one's kernel: the counts, a property of the kernel, are the same.
    if (m.besideHot && hot != nullptr && hot->row == m.row) {
      m.memoryCounts = hot->memoryCounts;
      continue;
    }
    hot = &m;
    const kernels::KernelInfo& k = *m.row->kernel;
    const int n = kernels::smallestSize(k);
    const std::vector<std::string> child = {checker(), k.name, std::to_string(n),
                                            "--backend=opencl", "--launch-only"};
    memory::KernelCounts counts;
    std::string error;
    if (!memory::countUnderOclgrind(plugin(), child, k.name, n, &counts, &error)) {
      std::fprintf(stderr, "matmul-bench: %s: its memory requests could not be counted: %s\n",
                   m.shownLabel().c_str(), error.c_str());
      ok = false;
      continue;
    }
    m.memoryCounts = std::move(counts);
  }
  return ok;
}
