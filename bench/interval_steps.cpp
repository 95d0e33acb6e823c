// interval-steps N [--repeat=K] [--only=LIST]: where the end-to-end interval of each GPU
// algorithm goes, step by step (allocate, upload, launch, download, check, release), beside its
// kernel-only time and what the three matrix copies would take at this machine's copy
// bandwidth. The interval is the benchmark's own (host/harness.cpp), with a clock read between
// its steps. Prints one table; the figures are medians of K samples (default 5) after one
// untimed run of each algorithm.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/select.h"
#include "host/algorithm_table.h"
#include "host/harness.h"
#include "host/statistics.h"

namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "interval-steps: %s\n", why.c_str());
  return 2;
}

// The host's copy bandwidth in GB/s for buffers of this size: the best of five copies of fresh
// pages already touched, as a runtime's upload of a host array would be at best.
double copyGbps(std::size_t bytes) {
  std::vector<char> from(bytes, 1), to(bytes, 0);
  double best = 1e30;
  for (int r = 0; r < 5; ++r) {
    const auto begin = std::chrono::steady_clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    const auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(end - begin).count());
  }
  return bytes / best / 1e9;
}

long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// The command line.
struct Args {
  int n = 0;
  int repeat = 5;
  std::vector<const AlgorithmRow*> rows;  // the core rows when none is named
};

// --only's list into rows; false for a name it does not know.
bool readOnly(const std::string& list, std::vector<const AlgorithmRow*>* rows) {
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const AlgorithmRow* row = findAlgorithm(list.substr(at, comma - at));
    if (row == nullptr) return false;
    rows->push_back(row);
    at = comma + 1;
  }
  return true;
}

// "" when the command line reads, else why not.
std::string readArgs(int argc, char** argv, Args* args) {
  if (argc < 2) return "usage: interval-steps N [--repeat=K] [--only=LIST]";
  args->n = std::atoi(argv[1]);
  for (int i = 2; i < argc; ++i) {
    if (std::strncmp(argv[i], "--repeat=", 9) == 0) {
      args->repeat = std::atoi(argv[i] + 9);
    } else if (std::strncmp(argv[i], "--only=", 7) == 0) {
      if (!readOnly(argv[i] + 7, &args->rows))
        return "unknown algorithm in " + std::string(argv[i] + 7);
    } else {
      return std::string("unknown argument ") + argv[i];
    }
  }
  if (args->n < 16 || args->repeat < 1) return "N must be at least 16 and K at least 1";
  if (args->rows.empty()) {
    for (const AlgorithmRow& r : AlgorithmTable) {
      if (r.set == kernels::Set::Core) args->rows.push_back(&r);
    }
  }
  return "";
}

// One row of the table: an algorithm's interval step by step, the medians of its samples.
void printRow(const AlgorithmRow& row, const std::vector<int>& A, const std::vector<int>& B,
              std::vector<int>* C, int N, int repeat, double copiesMs) {
  timeGpuAlgorithm(row, A.data(), B.data(), N, C->data());  // untimed
  std::vector<float> total, kernel, steps[IntervalSteps::Count], faults, gaps, outside;
  for (int r = 0; r < repeat; ++r) {
    IntervalSteps s;
    float kernelMs = 0;
    const long before = minorFaults();
    total.push_back(timeGpuAlgorithm(row, A.data(), B.data(), N, C->data(), &kernelMs, nullptr,
                                     nullptr, nullptr, &s));
    faults.push_back(float(minorFaults() - before));
    kernel.push_back(kernelMs);
    gaps.push_back(total.back() - kernelMs);
    double inSteps = 0;
    for (int i = 0; i < IntervalSteps::Count; ++i) {
      steps[i].push_back(float(s.ms[i]));
      inSteps += s.ms[i];
    }
    outside.push_back(float(total.back() - inSteps));
  }
  const double e2e = median(total), krn = median(kernel), gap = median(gaps);
  std::printf("%-8s %10.2f %10.2f %8.2f", row.summaryLabel, e2e, krn, gap);
  for (const auto& step : steps) std::printf(" %9.2f", median(step));
  std::printf(" %12.1fx %12.0f %9.2f\n", gap / copiesMs, median(faults), median(outside));
}

// The upload's parts: into a fresh buffer (the runtime allocates and touches its pages at the
// first write), and the same upload again into the buffer it now has; false when a buffer cannot
// be had.
bool printUploads(const std::vector<int>& A, int repeat, double copiesMs) {
  const int bytes = int(A.size() * sizeof(int));
  std::vector<float> first, again;
  for (int r = 0; r < repeat; ++r) {
    gpu::DevicePtr d = nullptr;
    if (gpu::malloc(&d, bytes) != gpu::kSuccess) return false;
    for (std::vector<float>* times : {&first, &again}) {
      const auto begin = std::chrono::steady_clock::now();
      gpu::memcpy(d, A.data(), bytes, gpu::HostToDevice);
      times->push_back(
          float(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                    .count()));
    }
    gpu::free(d);
  }
  std::printf(
      "one matrix's upload: %.2f ms into a fresh buffer, %.2f ms into the same buffer "
      "again; a host copy of it %.2f ms\n",
      median(first), median(again), copiesMs / 3);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (const std::string why = readArgs(argc, argv, &args); !why.empty()) return fail(why);
  const int N = args.n;
  gpu::OpenOptions open;
  open.program = "interval-steps";
  open.kernelTiming = true;
  if (!gpu::openBackend(open)) return 1;
  const std::size_t count = std::size_t(N) * N;
  std::vector<int> A(count), B(count), C(count);
  std::srand(1);
  for (std::size_t i = 0; i < count; ++i) {
    A[i] = std::rand() % 1024;
    B[i] = std::rand() % 1024;
  }
  const double gbps = copyGbps(count * sizeof(int));
  const double copiesMs = 3 * count * sizeof(int) / (gbps * 1e9) * 1e3;
  std::printf(
      "N = %d, %d samples each; host copy bandwidth %.1f GB/s: the three copies take "
      "%.2f ms\n",
      N, args.repeat, gbps, copiesMs);
  std::printf("%-8s %10s %10s %8s", "", "end-to-end", "kernel", "gap");
  for (const char* step : kStepNames) std::printf(" %9s", step);
  std::printf(" %13s %12s %9s\n", "gap / copies", "page faults", "between");
  for (const AlgorithmRow* row : args.rows) {
    if (gridFor(*row, N)) printRow(*row, A, B, &C, N, args.repeat, copiesMs);
  }
  if (!printUploads(A, args.repeat, copiesMs)) return fail("malloc failed");
  std::printf(
      "download holds the kernel's run (the read waits for it): download - kernel is the "
      "copy back and the wait's own cost\ngap: the median of each sample's end-to-end "
      "less its kernel-only time; between: of each sample's end-to-end less its steps "
      "(the timer's own start and stop)\npage faults: the minor faults of the sample; "
      "the three buffers are %zu pages of 4 KiB\n",
      3 * count * sizeof(int) / 4096);
  return 0;
}
