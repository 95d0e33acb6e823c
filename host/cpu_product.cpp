#include "host/cpu_product.h"

#include "device/timer.h"
#include "host/checks.h"

void plainProduct(const int* A, const int* B, int N, int* C) {
  // Column by column of C; the inner loop walks a row of A and a column of B. The sums wrap
  // in 32 bits, taken in unsigned arithmetic where wrapping is defined.
  for (int k = 0; k < N; ++k) {
    for (int j = 0; j < N; ++j) {
      unsigned sum = 0;
      for (int i = 0; i < N; ++i) {
        sum += static_cast<unsigned>(A[j * N + i]) * static_cast<unsigned>(B[i * N + k]);
      }
      C[j * N + k] = static_cast<int>(sum);
    }
  }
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
