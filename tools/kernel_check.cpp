// kernel-check KERNEL N [--seed=S] [--full-range] [--time] [--backend=auto|cuda|opencl]
//              [--source=FILE [--region=RxC] [--params=tiles|strides]]
// kernel-check --resources [--source=FILE]
// kernel-check --list
//
// Runs one kernel at any N its region divides, compares the result with the host product element
// for element, and prints "ok KERNEL N" (status 0) or the first mismatch and the number of wrong
// elements (status 1). --source builds the kernels of FILE (OpenCL C after the kernel library:
// dialect, registry shapes, shared-sum scheme, the ladder's register sums) in place of the
// registered ones; a kernel of FILE that is not registered yet runs with the region (rows x columns
// of C per block, multiples of 16) and parameter form given here. --resources prints the shared and
// private memory of every kernel as the runtime reports it. --list prints every registered kernel
// with its region and the smallest N it accepts. --time also prints the best kernel-only time of
// three more launches, for trying a kernel out. Bad arguments: one line on standard error,
// status 2.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "device/select.h"
#include "host/analysis/statistics.h"
#include "host/analysis/verify.h"
#include "host/cli/options.h"
#include "host/cpu_product.h"
#include "host/harness.h"
#include "kernels/kernels.h"

namespace {

const char kUsage[] =
    "usage: kernel-check KERNEL N [--seed=S] [--full-range] [--time] [--backend=auto|cuda|opencl]\n"
    "                    [--source=FILE [--region=RxC] [--params=tiles|strides]]\n"
    "       kernel-check --resources [--source=FILE]\n"
    "       kernel-check --list\n"
    "\n"
    "Runs one kernel at any N its region divides and compares it with the host product element\n"
    "for element: prints 'ok KERNEL N' (status 0) or the first wrong element and how many are\n"
    "wrong (status 1). --source=FILE builds the kernels of FILE in place of the registered ones;\n"
    "a kernel of FILE that is not registered yet runs with the region given by --region.\n"
    "--resources prints each kernel's shared and private memory as the runtime reports it;\n"
    "--list prints every registered kernel, its region and the smallest N it accepts.\n"
    "--time also prints the best kernel-only time of three more launches and its GMAC/s.\n"
    "Bad arguments: one line on standard error, status 2.\n";

int usage(const std::string& why) {
  std::fprintf(stderr, "kernel-check: %s\n", why.c_str());
  return kUsageStatus;
}

bool parseInt(const char* text, long min, long max, long* out) {
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

int printResources() {
  for (const kernels::KernelInfo& k : kernels::kKernels) {
    gpu::KernelResources r;
    if (gpu::kernelResources(k.name, &r) != gpu::kSuccess) {
      gpu::getLastError();
      std::printf("%s missing\n", k.name);
      continue;
    }
    std::printf("%s local %lld private %lld\n", k.name, r.sharedBytes, r.localBytes);
  }
  return 0;
}

int printList() {
  for (const kernels::KernelInfo& k : kernels::kKernels) {
    std::printf("%s %dx%d %d\n", k.name, k.regionRows, k.regionCols, kernels::smallestSize(k));
  }
  return 0;
}

// "RxC" with R and C positive multiples of 16.
bool parseRegion(const char* text, int* rows, int* cols) {
  const char* x = std::strchr(text, 'x');
  if (x == nullptr) return false;
  long r = 0, c = 0;
  const std::string first(text, x);
  if (!parseInt(first.c_str(), 16, 4096, &r) || !parseInt(x + 1, 16, 4096, &c)) return false;
  if (r % kernels::kBlockSide != 0 || c % kernels::kBlockSide != 0) return false;
  *rows = static_cast<int>(r);
  *cols = static_cast<int>(c);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> positional;
  long seed = 1;
  bool fullRange = false, resources = false, list = false, timed = false;
  std::string source;
  int regionRows = 0, regionCols = 0;
  const char* paramsWord = nullptr;
  gpu::OpenOptions open;
  open.announce = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "--seed=", 7) == 0) {
      if (!parseInt(a + 7, 0, 4294967295L, &seed)) return usage("--seed takes 0 to 4294967295");
    } else if (std::strcmp(a, "--full-range") == 0) {
      fullRange = true;
    } else if (std::strcmp(a, "--time") == 0) {
      timed = true;
      open.kernelTiming = true;
    } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (std::strcmp(a, "--resources") == 0) {
      resources = true;
    } else if (std::strcmp(a, "--list") == 0) {
      list = true;
    } else if (std::strncmp(a, "--region=", 9) == 0) {
      if (!parseRegion(a + 9, &regionRows, &regionCols)) {
        return usage("--region takes ROWSxCOLUMNS, multiples of 16 (64x64)");
      }
    } else if (std::strncmp(a, "--params=", 9) == 0) {
      paramsWord = a + 9;
      if (std::strcmp(paramsWord, "tiles") != 0 && std::strcmp(paramsWord, "strides") != 0) {
        return usage("--params takes tiles (A, B, C, N/16) or strides (A, B, C, N, N, N)");
      }
    } else if (std::strncmp(a, "--source=", 9) == 0) {
      std::ifstream file(a + 9);
      std::stringstream text;
      text << file.rdbuf();
      if (!file) return usage(std::string("cannot read ") + (a + 9));
      source = text.str();
      open.openClSource = &source;
    } else if (std::strncmp(a, "--backend=", 10) == 0) {
      Options options;
      char* one[] = {argv[0], argv[i], nullptr};
      if (!parseOptions(one, 0, &options)) return kUsageStatus;
      open.backend = options.backend;
    } else if (std::strncmp(a, "--", 2) == 0) {
      return usage(std::string("unknown option '") + a + "'");
    } else {
      positional.push_back(a);
    }
  }
  if (list) {
    if (!positional.empty() || resources) return usage("--list takes nothing else");
    return printList();
  }
  if (resources) {
    if (!positional.empty()) return usage("--resources takes no kernel or size");
    return gpu::openBackend(open) ? printResources() : 1;
  }

  if (positional.size() != 2) return usage("expected KERNEL N (see --help)");
  const kernels::KernelInfo* registered = kernels::findKernel(positional[0]);
  const bool described = regionRows > 0 || paramsWord != nullptr;
  if (registered != nullptr && described) {
    return usage(std::string(positional[0]) +
                 " is registered; its region and parameters are "
                 "its registry row's");
  }
  if (registered == nullptr && !(open.openClSource != nullptr && regionRows > 0)) {
    std::string names;
    for (const kernels::KernelInfo& k : kernels::kKernels) names += std::string(" ") + k.name;
    return usage(std::string("unknown kernel '") + positional[0] + "' (kernels:" + names +
                 "; an unregistered kernel needs --source=FILE and --region=RxC)");
  }
  // An unregistered kernel, described on the command line; a shared-sum member finds its shape
  // under its own name, as a registered one does.
  const bool strides = paramsWord != nullptr && std::strcmp(paramsWord, "strides") == 0;
  const kernels::KernelInfo trial = kernels::makeKernel(
      positional[0], "", strides ? kernels::Params::Strides : kernels::Params::TileCount,
      kernels::Scheme::SharedSum, regionRows / kernels::kBlockSide,
      regionCols / kernels::kBlockSide);
  if (registered == nullptr) {
    const std::string name = positional[0];
    const bool identifier = std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_';
    for (char c : name) {
      if (!identifier || !(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
        return usage("'" + name + "' is not a kernel name (letters, digits and _)");
      }
    }
    source = "MM_KERNEL_SHAPE(" + std::string(positional[0]) + ", " +
             std::to_string(trial.rowBands) + ", " + std::to_string(trial.columnGroups) + ")\n" +
             source;
  }
  const kernels::KernelInfo* kernel = registered != nullptr ? registered : &trial;
  long n = 0;
  if (!parseInt(positional[1], 1, 8192, &n)) return usage("N must be a whole number, 1 to 8192");
  const int N = static_cast<int>(n);
  if (!kernels::fitsSize(*kernel, N)) {
    return usage("N = " + std::to_string(N) + " is not a multiple of the " +
                 std::to_string(kernel->regionRows) + "x" + std::to_string(kernel->regionCols) +
                 " region of " + kernel->name);
  }
  if (!gpu::openBackend(open)) return 1;

  // The program's own fill for the seed, or any 32-bit values with --full-range.
  const std::size_t count = std::size_t(N) * N;
  std::vector<int> A(count), B(count), got(count), expected(count);
  std::srand(static_cast<unsigned>(seed));
  std::mt19937 wide(static_cast<unsigned>(seed));
  for (std::size_t i = 0; i < count; ++i) {
    A[i] = fullRange ? static_cast<int>(wide()) : std::rand() % 1024;
    B[i] = fullRange ? static_cast<int>(wide()) : std::rand() % 1024;
  }

  const AlgorithmRow row{0, 0, kernel->name, kernel->name, 0, kernel};
  timeGpuAlgorithm(row, A.data(), B.data(), N, got.data());
  multiplyOnCpu(A.data(), B.data(), N, expected.data());

  const Verdict v = compareResults(got, expected, N);
  if (v.ok()) {
    std::printf("ok %s %d\n", kernel->name, N);
    if (timed) {
      float best = 0;
      for (int i = 0; i < 3; ++i) {
        float ms = 0;
        timeGpuAlgorithm(row, A.data(), B.data(), N, got.data(), &ms);
        best = i == 0 ? ms : std::min(best, ms);
      }
      // A multiply-add is two operations.
      std::printf("time %s %d: %.3f ms kernel-only, %.3f GMAC/s\n", kernel->name, N, best,
                  gops(N, best) / 2);
    }
    return 0;
  }
  std::printf("mismatch %s %d: %s\n", kernel->name, N, verdictText(v).c_str());
  return 1;
}
