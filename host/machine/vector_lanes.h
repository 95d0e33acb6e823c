// The widest integer vectors this processor runs, chosen at run time: for the processors' own
// multiply rate and for a thread tile's register budget on an OpenCL CPU device.
#ifndef MATMUL_HOST_MACHINE_VECTOR_LANES_H
#define MATMUL_HOST_MACHINE_VECTOR_LANES_H

namespace machine {

// The 32-bit words of the widest vectors: 16 with AVX-512, 8 with AVX2, 4 with SSE4.1, else 0.
inline int widestVectorLanes() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return 16;
  if (__builtin_cpu_supports("avx2")) return 8;
  if (__builtin_cpu_supports("sse4.1")) return 4;
  return 0;
}

// The vector registers of that width: 32 with AVX-512, 16 below it.
inline int vectorRegisters() { return widestVectorLanes() >= 16 ? 32 : 16; }

}  // namespace machine

#endif
