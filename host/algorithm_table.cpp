#include "host/algorithm_table.h"

using kernels::kKernels;

const AlgorithmRow AlgorithmTable[kAlgorithmCount] = {
    {0, 1, "algoritam 1 (bez dijeljene memorije)", "obicni", &kKernels[0]},
    {1, 11, "algoritam 11 (podjela 1*1)", "GPU11", &kKernels[1]},
    {2, 16, "algoritam 16 (podjela 1*6)", "GPU16", &kKernels[2]},
    {3, 15, "algoritam 15 (podjela 1*5)", "GPU15", &kKernels[3]},
    {4, 22, "algoritam 22 (podjela 2*2)", "GPU22", &kKernels[4]},
    {5, 26, "algoritam 26 (podjela 2*6)", "GPU26", &kKernels[5]},
    {6, 33, "algoritam 33 (podjela 3*3)", "GPU33", &kKernels[6]},
};

namespace {

// N/16 and N/32 are shifts; the other region sides divide.
int splitSide(int N, int side) {
  switch (side) {
    case 16:
      return N >> 4;
    case 32:
      return N >> 5;
    default:
      return N / side;
  }
}

}  // namespace

gpu::Dim3 gridFor(const AlgorithmRow& row, int N) {
  return gpu::Dim3{static_cast<unsigned>(splitSide(N, row.kernel->regionCols)),
                   static_cast<unsigned>(splitSide(N, row.kernel->regionRows)), 1};
}
