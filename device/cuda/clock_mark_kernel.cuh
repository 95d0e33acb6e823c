// The mark kernel of device/cuda/clock_marks.h: one thread per block writes its multiprocessor's
// cycle counter and the global timer, read together, under the launch's tag.
#ifndef MATMUL_DEVICE_CUDA_CLOCK_MARK_KERNEL_CUH
#define MATMUL_DEVICE_CUDA_CLOCK_MARK_KERNEL_CUH

#include "device/cuda/clock_marks.h"

extern "C" __global__ void mmClockMark(gpu::ClockMark* marks, unsigned long long tag) {
  if (threadIdx.x != 0) return;
  unsigned sm = 0;
  unsigned long long nanoseconds = 0;
  asm volatile("mov.u32 %0, %%smid;" : "=r"(sm));
  const long long cycles = clock64();
  asm volatile("mov.u64 %0, %%globaltimer;" : "=l"(nanoseconds));
  if (sm < gpu::kMaxMultiprocessors) {
    marks[sm] = gpu::ClockMark{tag, static_cast<unsigned long long>(cycles), nanoseconds};
  }
}

#endif
