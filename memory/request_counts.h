// What one request of a group of threads costs under a memory model: the accesses of one
// instruction, executed once by each active thread of a warp, in, per model, sectors or
// segments for global memory and wavefronts (steps) for shared memory.
#ifndef MATMUL_MEMORY_REQUEST_COUNTS_H
#define MATMUL_MEMORY_REQUEST_COUNTS_H

#include <cstdint>
#include <vector>

#include "memory/memory_models.h"

namespace memory {

struct Access {
  int lane;               // the thread's place in its warp, 0 to 31
  std::uint64_t address;  // in bytes
  unsigned size;          // in bytes
};

// The cost of one warp's accesses under a model, summed over its requests (one per warp, or
// one per half-warp for a model whose requests are half-warps).
struct RequestCost {
  long long requests = 0;
  long long sectors = 0;        // global: sectors, or segments
  long long fewestSectors = 0;  // global: the sectors the distinct bytes could fit in
  long long bytesMoved = 0;     // global: the sectors' or segments' bytes
  long long wavefronts = 0;     // shared: wavefronts, or steps
};

RequestCost globalCost(const MemoryModel& model, const std::vector<Access>& warp);
RequestCost sharedCost(const MemoryModel& model, const std::vector<Access>& warp);

}  // namespace memory

#endif
