// kernel-check KERNEL N [--seed=S] [--full-range] [--backend=auto|cuda|opencl]
// Runs one kernel at any N its region divides, compares the result with the host product element
// for element, and prints "ok KERNEL N" (status 0) or the first mismatch and the number of wrong
// elements (status 1). Bad arguments: one line on standard error, status 2.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "device/select.h"
#include "host/matmul.h"
#include "host/options.h"
#include "kernels/kernels.h"

namespace {

int usage(const char* why) {
  std::fprintf(stderr, "kernel-check: %s\n", why);
  std::fprintf(stderr,
               "usage: kernel-check KERNEL N [--seed=S] [--full-range] "
               "[--backend=auto|cuda|opencl]\n");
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage("needs a kernel name and a size");
  const kernels::KernelInfo* kernel = kernels::findKernel(argv[1]);
  if (kernel == nullptr) {
    std::string names;
    for (const kernels::KernelInfo& k : kernels::kKernels) names += std::string(" ") + k.name;
    std::fprintf(stderr, "kernel-check: unknown kernel '%s' (kernels:%s)\n", argv[1],
                 names.c_str());
    return kUsageStatus;
  }
  long n = 0;
  if (!parseInt(argv[2], 1, 8192, &n)) return usage("N must be a whole number from 1 to 8192");
  const int N = static_cast<int>(n);
  if (!kernels::fitsSize(*kernel, N)) {
    std::fprintf(stderr, "kernel-check: N = %d is not a multiple of the %dx%d region of %s\n", N,
                 kernel->regionRows, kernel->regionCols, kernel->name);
    return kUsageStatus;
  }

  long seed = 1;
  bool fullRange = false;
  gpu::OpenOptions open;
  open.announce = false;
  open.warmUp = false;
  for (int i = 3; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "--seed=", 7) == 0) {
      if (!parseInt(a + 7, 0, 4294967295L, &seed)) return usage("--seed takes 0 to 4294967295");
    } else if (std::strcmp(a, "--full-range") == 0) {
      fullRange = true;
    } else if (std::strncmp(a, "--backend=", 10) == 0) {
      Options options;
      char* one[] = {argv[0], argv[i], nullptr};
      if (!parseOptions(one, &options)) return kUsageStatus;
      open.choice = options.backend;
    } else {
      return usage((std::string("unknown argument '") + a + "'").c_str());
    }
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

  const AlgorithmRow row{0, 0, kernel->name, kernel->name, kernel};
  timeGpuAlgorithm(row, A.data(), B.data(), N, got.data());
  multiplyOnCpu(A.data(), B.data(), N, expected.data());

  std::size_t wrong = 0, first = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (got[i] != expected[i] && wrong++ == 0) first = i;
  }
  if (wrong == 0) {
    std::printf("ok %s %d\n", kernel->name, N);
    return 0;
  }
  std::printf("mismatch %s %d: first at row %zu, column %zu: got %d, expected %d; %zu wrong\n",
              kernel->name, N, first / N, first % N, got[first], expected[first], wrong);
  return 1;
}
