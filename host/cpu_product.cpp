#include "host/cpu_product.h"

#include <chrono>
#include <vector>

#include "device/timer.h"
#include "host/checks.h"

namespace {

// Column k of the product into out[j * stride], j = 0..N-1: each walks a row of A and the column
// of B. The sums wrap in 32 bits, taken in unsigned arithmetic where wrapping is defined.
inline void productColumn(const int* A, const int* B, int N, int k, int* out, long stride) {
  for (int j = 0; j < N; ++j) {
    unsigned sum = 0;
    for (int i = 0; i < N; ++i) {
      sum += static_cast<unsigned>(A[j * N + i]) * static_cast<unsigned>(B[i * N + k]);
    }
    out[j * stride] = static_cast<int>(sum);
  }
}

}  // namespace

void plainProduct(const int* A, const int* B, int N, int* C) {
  // Column by column of C.
  for (int k = 0; k < N; ++k) productColumn(A, B, N, k, C + k, N);
}

double estimatedProductSeconds(const int* A, const int* B, int N, double budgetSeconds) {
  std::vector<int> column(static_cast<std::size_t>(N));
  const auto begin = std::chrono::steady_clock::now();
  double spent = 0;
  int k = 0;
  while (k < N && spent < budgetSeconds) {
    productColumn(A, B, N, k++, column.data(), 1);
    spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  return spent / k * N;
}

float multiplyOnCpu(const int* A, const int* B, int N, int* C) {
  unsigned vrijeme = 0;
  checkTimer(cutCreateTimer(&vrijeme));
  checkTimer(cutStartTimer(vrijeme));
  plainProduct(A, B, N, C);
  checkCudaLaunch("greska tokom izvrsavanja");
  checkTimer(cutStopTimer(vrijeme));
  return cutGetTimerValue(vrijeme);
}
