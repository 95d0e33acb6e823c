// How many blocks of a kernel one SM holds, from what ptxas says the kernel uses and the
// architecture's limits, and which limit binds.
#ifndef MATMUL_HOST_GPU_VIEW_OCCUPANCY_H
#define MATMUL_HOST_GPU_VIEW_OCCUPANCY_H

#include <string>

#include "host/gpu_view/arch_table.h"

namespace gpuview {

// What ptxas reports for one kernel.
struct Resources {
  int registers = 0;
  long spillStores = 0, spillLoads = 0;  // bytes
  long stack = 0;                        // bytes of stack frame
  long sharedBytes = 0;                  // static shared memory
  int barriers = 0;
};

struct Occupancy {
  int blocks = 0;       // resident blocks per SM
  double fraction = 0;  // resident warps over the SM's most
  std::string binding;  // the limits at that count: "threads", "registers and shared memory"
  int byThreads = 0, byBlocks = 0, byRegisters = 0, byShared = 0;  // blocks each limit allows
};

// The blocks of threadsPerBlock threads that one SM of arch holds. Registers: each warp's
// rounded up to the allocation unit, the warps an SM's registers hold, whole blocks of them.
// Shared memory: the SM's most over each block's bytes and the runtime's reservation. A kernel
// that needs more than an SM has holds 0 blocks.
Occupancy occupancyOf(const ArchRow& arch, const Resources& r, int threadsPerBlock);

}  // namespace gpuview

#endif
