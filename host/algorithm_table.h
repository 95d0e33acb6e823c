// The GPU algorithms in measurement order, one per registry row: slot in vremena, labels, bar
// colour, kernel and grid.
#ifndef MATMUL_HOST_ALGORITHM_TABLE_H
#define MATMUL_HOST_ALGORITHM_TABLE_H

#include <array>
#include <optional>

#include "device/device.h"
#include "kernels/kernels.h"

struct AlgorithmRow {
  int slot;                  // index into vremena
  int number;                // the algorithm's number: 1, 11, 16, 15, 22, 26, 33
  const char* pageLabel;     // "algoritam 22 (podjela 2*2)"
  const char* summaryLabel;  // "GPU22"
  unsigned colour;           // its bar, 0xRRGGBB
  const kernels::KernelInfo* kernel;
};

constexpr int kAlgorithmCount = kernels::kKernelCount;

namespace algorithm_rows {

struct Labels {
  int number;
  const char* pageLabel;
  const char* summaryLabel;
  unsigned colour;
};

inline constexpr Labels kLabels[] = {
#define MM_ALGORITHM(kernel, source, params, scheme, rowBands, columnGroups, number, pageLabel, \
                     summaryLabel, colour)                                                      \
  {number, pageLabel, summaryLabel, colour},
#include MATMUL_ALGORITHMS
#undef MM_ALGORITHM
};

constexpr std::array<AlgorithmRow, kAlgorithmCount> build() {
  std::array<AlgorithmRow, kAlgorithmCount> rows{};
  for (int i = 0; i < kAlgorithmCount; ++i) {
    const Labels& l = kLabels[i];
    rows[i] =
        AlgorithmRow{i, l.number, l.pageLabel, l.summaryLabel, l.colour, &kernels::kKernels[i]};
  }
  return rows;
}

}  // namespace algorithm_rows

inline constexpr std::array<AlgorithmRow, kAlgorithmCount> AlgorithmTable = algorithm_rows::build();

// The row's grid for an NxN product, N over the kernel's region width and height; none when the
// region does not divide N, so that no launch can leave part of C uncomputed.
std::optional<gpu::Dim3> gridFor(const AlgorithmRow& row, int N);

#endif
