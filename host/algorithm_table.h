// The GPU algorithms in measurement order, one per registry row: slot in vremena, labels, bar
// colour, kernel and grid.
#ifndef MATMUL_HOST_ALGORITHM_TABLE_H
#define MATMUL_HOST_ALGORITHM_TABLE_H

#include <array>
#include <optional>
#include <string>

#include "device/device.h"
#include "kernels/kernels.h"

struct AlgorithmRow {
  int slot;                  // index into vremena
  int number;                // the algorithm's number: 1, 11, 16, 15, 22, 26, 33
  const char* pageLabel;     // "algoritam 22 (podjela 2*2)"
  const char* summaryLabel;  // "GPU22"
  unsigned colour;           // its bar, 0xRRGGBB
  const kernels::KernelInfo* kernel;
  kernels::Set set = kernels::Set::Core;  // the seven, or the ladder
};

constexpr int kAlgorithmCount = kernels::kKernelCount;

namespace algorithm_rows {

struct Labels {
  int number;
  const char* pageLabel;
  const char* summaryLabel;
  unsigned colour;
  kernels::Set set;
};

inline constexpr Labels kLabels[] = {
#define MM_ALGORITHM(kernel, source, params, scheme, rowBands, columnGroups, number, pageLabel, \
                     summaryLabel, colour, set, member)                                         \
  {number, pageLabel, summaryLabel, colour, kernels::Set::set},
#include MATMUL_ALGORITHMS
#undef MM_ALGORITHM
};

constexpr int coreCount() {
  int n = 0;
  for (const Labels& l : kLabels) n += l.set == kernels::Set::Core ? 1 : 0;
  return n;
}

// The slots in vremena: the core rows in table order, then the host product's, then the ladder's
// rows, so that a run of the seven keeps the slots it always had.
constexpr std::array<AlgorithmRow, kAlgorithmCount> build() {
  std::array<AlgorithmRow, kAlgorithmCount> rows{};
  int core = 0, ladder = coreCount() + 1;
  for (int i = 0; i < kAlgorithmCount; ++i) {
    const Labels& l = kLabels[i];
    const int slot = l.set == kernels::Set::Core ? core++ : ladder++;
    rows[i] = AlgorithmRow{
        slot, l.number, l.pageLabel, l.summaryLabel, l.colour, &kernels::kKernels[i], l.set};
  }
  return rows;
}

}  // namespace algorithm_rows

// The rows every run measures unless --only says otherwise.
constexpr int kCoreAlgorithmCount = algorithm_rows::coreCount();

inline constexpr std::array<AlgorithmRow, kAlgorithmCount> AlgorithmTable = algorithm_rows::build();

// The row a name stands for, whichever of its names it is: its number ("33"), its summary label
// in any case ("GPU33", "obicni", "l5") or its kernel's name ("mnozenjeMatrica3_3"); nullptr
// for none. The host product ("cpu") is no row.
const AlgorithmRow* findAlgorithm(const std::string& name);

// The row's grid for an NxN product, N over the kernel's region width and height; none when the
// region does not divide N, so that no launch can leave part of C uncomputed.
std::optional<gpu::Dim3> gridFor(const AlgorithmRow& row, int N);

// Why the row cannot run at N ("its 64x64 region does not divide N = 480"), or "" when it can.
std::string skipReason(const AlgorithmRow& row, int N);

#endif
