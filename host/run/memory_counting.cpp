#include "host/run/memory_counting.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/explore/space.h"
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

namespace {

// The counting child's command for a point of an explored space: its kernel text (the prelude
// and its member line, without the shape, which kernel-check declares from --region) in a
// temporary file, and its region.
std::vector<std::string> pointChild(const explore::Point& p, const std::string& prelude, int n,
                                    std::string* file) {
  char path[] = "/tmp/matmul-point-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  const std::string text = prelude + p.source.substr(p.source.find('\n') + 1);
  const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  *file = path;
  if (!written) return {};
  return {checker(),
          p.kernel.name,
          std::to_string(n),
          "--backend=opencl",
          "--launch-only",
          "--source=" + *file,
          "--region=" + std::to_string(p.kernel.regionRows) + "x" +
              std::to_string(p.kernel.regionCols)};
}

}  // namespace

bool countMemory(BenchmarkRecord* record, bool announce, const explore::Space* space) {
  bool ok = true;
  record->memoryCounted = true;
  if (announce) {
    std::fprintf(stderr,
                 "matmul-bench: counting each kernel's memory requests under Oclgrind, at its "
                 "smallest N (first and last work-groups) ...\n");
  }
  const Measurement* hot = nullptr;
  for (Measurement& m : record->measurements) {
    if (!m.onGpu() || !m.measured()) continue;
    // A cold twin runs its hot one's kernel: the counts, a property of the kernel, are the same.
    if (m.besideHot && hot != nullptr && hot->row == m.row) {
      m.memoryCounts = hot->memoryCounts;
      continue;
    }
    hot = &m;
    const kernels::KernelInfo& k = *m.row->kernel;
    const int n = kernels::smallestSize(k);
    std::vector<std::string> child = {checker(), k.name, std::to_string(n), "--backend=opencl",
                                      "--launch-only"};
    std::string file;  // a point's kernel text, for the child
    const explore::Point* point = space != nullptr ? space->pointOf(m.row) : nullptr;
    if (point != nullptr) child = pointChild(*point, space->prelude, n, &file);
    memory::KernelCounts counts;
    std::string error = "its kernel text could not be written to a temporary file";
    const bool counted =
        !child.empty() && memory::countUnderOclgrind(plugin(), child, k.name, n, &counts, &error);
    if (!file.empty()) std::remove(file.c_str());
    if (!counted) {
      std::fprintf(stderr, "matmul-bench: %s: its memory requests could not be counted: %s\n",
                   m.shownLabel().c_str(), error.c_str());
      ok = false;
      continue;
    }
    m.memoryCounts = std::move(counts);
  }
  return ok;
}
