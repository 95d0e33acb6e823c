#include <cstdlib>

#include "host/matmul.h"

void benchmarkAll(int matrixSize, float* vremena) {
  const int N = matrixSize;
  const int bytes = N * N * 4;
  int* A = nullptr;
  int* B = nullptr;
  int* C = nullptr;
  checkCuda(gpu::mallocHost(reinterpret_cast<void**>(&A), bytes));
  checkCuda(gpu::mallocHost(reinterpret_cast<void**>(&B), bytes));
  checkCuda(gpu::mallocHost(reinterpret_cast<void**>(&C), bytes));
  checkCudaLaunch("greska tokom izvrsavanja");

  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      A[i * N + j] = std::rand() % 1024;
      B[i * N + j] = std::rand() % 1024;
      C[i * N + j] = 0;
    }
  }

  for (const AlgorithmRow& row : AlgorithmTable) {
    vremena[row.slot] = timeGpuAlgorithm(row, A, B, N, C);
  }
  vremena[kCpuSlot] = multiplyOnCpu(A, B, N, C);

  gpu::freeHost(A);
  gpu::freeHost(B);
  gpu::freeHost(C);
}
