#include "host/cli/preflight.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <numeric>
#include <vector>

#include "host/algorithm_table.h"
#include "host/cli/device_listing.h"
#include "host/cli/memory_fit.h"
#include "host/cli/output_paths.h"
#include "host/cpu_product.h"
#include "host/gpu_view/view.h"
#include "host/machine/machine.h"
#include "host/run/plan.h"
#include "host/text.h"
#include "memory/counting.h"

bool answersAlone(const Options& options) {
  return options.help || options.version || options.listDevices;
}

int answer(const Options& options) {
  if (options.help) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("matmul-bench %s\nbackends: %s\n", MATMUL_VERSION, gpu::builtInBackends().c_str());
    return 0;
  }
  return listDevices(options);
}

namespace {

// A run of the ceilings alone takes none of the options that shape the measurements.
// --memory-counts needs Oclgrind, the plugin and kernel-check, which it runs under Oclgrind.
bool checkMemoryCounting(const Options& options) {
  if (!options.memoryCounts) return true;
  const std::string problem = memory::countingProblem();
  if (problem.empty()) return true;
  std::fprintf(stderr, "matmul-bench: --memory-counts: %s\n", problem.c_str());
  return false;
}

// --gpu-view needs NVRTC in this build and an nvdisasm to run.
bool checkGpuView(const Options& options) {
  if (!options.gpuView) return true;
  const std::string why = gpuview::toolsProblem(gpu::cudaCompiler());
  if (why.empty()) return true;
  std::fprintf(stderr, "matmul-bench: --gpu-view: %s\n", why.c_str());
  return false;
}

bool checkCeilingsOnly(const Options& options) {
  if (!options.ceilingsOnly) return true;
  if (options.sizeWord != nullptr) {
    std::fprintf(stderr,
                 "matmul-bench: --ceilings-only measures the device's ceilings alone, so a size "
                 "cannot be given with it\n");
    return false;
  }
  return true;
}

// A run that asks for GPU algorithms must be able to measure one of them at N.
bool checkSomethingRuns(const Options& options, int N) {
  if (options.ceilingsOnly) return true;
  int count = 0, lcm = 1;
  for (const AlgorithmRow& row : AlgorithmTable) {
    if (!asked(row, options.run)) continue;
    if (kernels::fitsSize(*row.kernel, N)) return true;
    ++count;
    lcm = std::lcm(lcm, kernels::smallestSize(*row.kernel));
  }
  if (count == 0) return true;  // the host product alone
  std::fprintf(stderr,
               "matmul-bench: no GPU algorithm asked for can run at N = %d: each runs where its "
               "region divides N, and N = %d or a multiple of it runs %s (--only=cpu times the "
               "host product alone)\n",
               N, lcm, count == 1 ? "it" : "them all");
  return false;
}

// The sizes beyond the four, which --size allows, can make the host product run for hours: it
// is announced before the run with an estimate from its first columns at this N (a rate taken at
// a smaller N, in a warmer cache, once gave 6.7 minutes for a run of 1.9 hours).
void announceLongHostProduct(const Options& options, int N) {
  constexpr double kLongSeconds = 120;
  if (options.ceilingsOnly || !options.run.hostProduct || N <= 2400) return;
  std::vector<int> A, B;
  try {
    A.resize(std::size_t(N) * N);
    B.resize(A.size());
  } catch (const std::bad_alloc&) {
    return;  // the run's own allocation says what the host cannot give
  }
  for (size_t i = 0; i < A.size(); ++i) {
    A[i] = static_cast<int>(i % 1021);
    B[i] = static_cast<int>(i % 1019);
  }
  const double seconds = estimatedProductSeconds(A.data(), B.data(), N);
  if (seconds < kLongSeconds) return;
  std::fprintf(stderr,
               "matmul-bench: the host product at N = %d will take about %s a run (from its "
               "first columns at this N); --only without cpu leaves it out\n",
               N, durationWords(seconds).c_str());
}

// The options that do not go together, by the option table's rules.
bool checkRules(const Options& options) {
  const std::string broken = brokenRule(options);
  if (broken.empty()) return true;
  std::fprintf(stderr, "matmul-bench: %s\n", broken.c_str());
  return false;
}

// --chunks beside schemes none of which is chunked would be ignored.
bool checkChunks(const Options& options) {
  const bool chunked = std::any_of(options.explore.begin(), options.explore.end(),
                                   [](const explore::SchemeRow* s) { return s->chunked; });
  if (options.wasGiven("--chunks") && !options.explore.empty() && !chunked) {
    std::fprintf(stderr,
                 "matmul-bench: --chunks gives the chunk lengths of a chunked scheme; none of "
                 "--explore's schemes is one\n");
    return false;
  }
  return true;
}

// The sweep's cache is read and appended to during the run: a file that cannot be is refused
// before it, once everything else has passed (the check leaves the file there, empty if new).
bool checkExploreCache(const Options& options) {
  if (options.explore.empty()) return true;
  std::FILE* f = std::fopen(options.exploreCache.c_str(), "a");
  if (f != nullptr && std::fclose(f) == 0) return true;
  std::fprintf(stderr, "matmul-bench: --explore-cache: cannot write %s\n",
               printable(options.exploreCache.c_str()).c_str());
  return false;
}

}  // namespace

bool checkBeforeRunning(const Options& options) {
  if (!checkRules(options) || !checkChunks(options) || !checkCeilingsOnly(options) ||
      !checkOutputPaths(options) || !checkDeviceIndex(options) || !checkMemoryCounting(options) ||
      !checkGpuView(options)) {
    return false;
  }
  const int N = matrixSizeOf(options);
  if (!checkSomethingRuns(options, N) || !checkExploreCache(options)) return false;
  for (const std::string& line : sizeNotices(options)) std::fprintf(stderr, "%s\n", line.c_str());
  return true;
}

gpu::OpenOptions openOptionsOf(const Options& options) {
  gpu::OpenOptions open;
  open.backend = options.backend;
  open.device = options.device;
  open.announce = !options.quiet;
  open.kernelTiming = options.wantsKernelTimes();
  open.progress = options.run.progressTo();
  return open;
}

bool checkOnDevice(const Options& options, int N) {
  if (options.ceilingsOnly) return true;
  const std::string problem = memoryProblem(N, gpu::openedDevice(), machine::availableMemory());
  if (!problem.empty()) {
    std::fprintf(stderr, "matmul-bench: %s\n", problem.c_str());
    return false;
  }
  announceLongHostProduct(options, N);
  return true;
}
