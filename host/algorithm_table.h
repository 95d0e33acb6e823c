// The seven GPU algorithms in measurement order: slot in vremena, labels, kernel and grid.
#ifndef MATMUL_HOST_ALGORITHM_TABLE_H
#define MATMUL_HOST_ALGORITHM_TABLE_H

#include "device/device.h"
#include "kernels/kernels.h"

struct AlgorithmRow {
  int slot;                  // index into vremena
  int number;                // the algorithm's number: 1, 11, 16, 15, 22, 26, 33
  const char* pageLabel;     // "algoritam 22 (podjela 2*2)"
  const char* summaryLabel;  // "GPU22"
  const kernels::KernelInfo* kernel;
};

constexpr int kAlgorithmCount = 7;
extern const AlgorithmRow AlgorithmTable[kAlgorithmCount];

// The row's grid for an NxN product: N over the kernel's region width and height.
gpu::Dim3 gridFor(const AlgorithmRow& row, int N);

#endif
