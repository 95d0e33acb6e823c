// eigen-gemm N [--seed=S] [--threads=T] [--repeat=K]
// The peer of the benchmark: the same NxN int32 product with Eigen, on the inputs the program
// makes for the seed (rand() % 1024, A and B alternating), checked equal to the program's own
// host product. Prints one line: "eigen N=.. threads=.. ms=<median> gmacs=<N^3 / time> ok".
#include <Eigen/Core>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/select.h"
#include "host/cpu_product.h"
#include "host/statistics.h"

namespace {

using Matrix = Eigen::Matrix<int, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

int fail(const char* why) {
  std::fprintf(stderr, "eigen-gemm: %s\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: eigen-gemm N [--seed=S] [--threads=T] [--repeat=K]");
  const int N = std::atoi(argv[1]);
  unsigned seed = 1;
  int threads = 1, repeat = 3;
  for (int i = 2; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seed=", 7) == 0) {
      seed = static_cast<unsigned>(std::strtoul(argv[i] + 7, nullptr, 10));
    } else if (std::strncmp(argv[i], "--threads=", 10) == 0) {
      threads = std::atoi(argv[i] + 10);
    } else if (std::strncmp(argv[i], "--repeat=", 9) == 0) {
      repeat = std::atoi(argv[i] + 9);
    } else {
      return fail("unknown argument");
    }
  }
  if (N <= 0 || threads <= 0 || repeat <= 0) return fail("N, threads and repeat must be positive");
  Eigen::setNbThreads(threads);

  Matrix A(N, N), B(N, N), C(N, N);
  std::srand(seed);
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      A(i, j) = std::rand() % 1024;
      B(i, j) = std::rand() % 1024;
    }
  }

  // Eigen's integer product wraps as the kernels do: int32 sums of int32 products.
  std::vector<float> times;
  for (int r = 0; r < repeat; ++r) {
    const auto begin = std::chrono::steady_clock::now();
    C.noalias() = A * B;
    times.push_back(
        std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - begin).count());
  }
  const float ms = median(times);

  // The program's host product asks the device layer for pending errors: open one, untimed.
  gpu::OpenOptions open;
  open.announce = false;
  if (!gpu::openBackend(open)) return 1;
  std::vector<int> reference(std::size_t(N) * N);
  multiplyOnCpu(A.data(), B.data(), N, reference.data());
  const bool equal = std::equal(reference.begin(), reference.end(), C.data());

  std::printf("eigen N=%d threads=%d ms=%.3f gmacs=%.4f %s\n", N, Eigen::nbThreads(), double(ms),
              double(N) * N * N / (double(ms) * 1e6), equal ? "ok" : "MISMATCH");
  return equal ? 0 : 1;
}
