// The seven matrix-multiplication kernels as the host sees them: name, parameter list, the region
// of C one 16x16 block computes, and the shared arrays each declares. The kernel sources are the
// .cl files beside this header; nvcc compiles them and the OpenCL backend builds them.
#ifndef MATMUL_KERNELS_KERNELS_H
#define MATMUL_KERNELS_KERNELS_H

namespace kernels {

// How a kernel takes its integer arguments after (A, B, C).
enum class Params {
  Strides,    // (strideAC, strideB, termCount), each N
  TileCount,  // (nb), N / 16
};

struct KernelInfo {
  const char* name;
  Params params;
  int regionRows;   // rows of C per block
  int regionCols;   // columns of C per block
  int sharedBytes;  // shared arrays per block
};

constexpr int kBlockSide = 16;
constexpr int kKernelCount = 7;

inline constexpr KernelInfo kKernels[kKernelCount] = {
    {"mnozenjeMatrica1", Params::Strides, 16, 16, 0},
    {"mnozenjeMatrica11", Params::TileCount, 16, 16, 2048},
    {"mnozenjeMatrica1_6", Params::TileCount, 16, 96, 8192},
    {"mnozenjeMatrica1_5", Params::TileCount, 16, 80, 7168},
    {"mnozenjeMatrica2_2", Params::TileCount, 32, 32, 7168},
    {"mnozenjeMatrica2_6", Params::TileCount, 32, 96, 15360},
    {"mnozenjeMatrica3_3", Params::TileCount, 48, 48, 13312},
};

// The kernel of that name, or nullptr.
const KernelInfo* findKernel(const char* name);

// Whether the kernel's grid covers an NxN product exactly.
constexpr bool fitsSize(const KernelInfo& k, int n) {
  return n > 0 && n % k.regionRows == 0 && n % k.regionCols == 0;
}

}  // namespace kernels

#endif
