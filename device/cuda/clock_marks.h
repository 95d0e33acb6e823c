// The multiprocessors' clock around a launch, as the CUDA backend measures it: a mark kernel
// launched just before the kernel and one just after it, each with a block per multiprocessor,
// writes per multiprocessor its cycle counter (clock64) and the global nanosecond timer. The
// cycle counters of two multiprocessors are not related, so a clock comes only from the two
// marks of one multiprocessor: cycles over nanoseconds between them.
#ifndef MATMUL_DEVICE_CUDA_CLOCK_MARKS_H
#define MATMUL_DEVICE_CUDA_CLOCK_MARKS_H

#include <cmath>

namespace gpu {

struct ClockMark {
  unsigned long long tag;          // the launch it belongs to; an older one is stale
  unsigned long long cycles;       // clock64() on that multiprocessor
  unsigned long long nanoseconds;  // %globaltimer
};

// The most multiprocessor ids (%smid) the marks have room for; a block on a higher one writes
// nothing.
constexpr unsigned kMaxMultiprocessors = 256;

// The clock in MHz of the launch with that tag from the marks before it and after it (each
// kMaxMultiprocessors long): the median over the multiprocessors that wrote both; NaN when none
// did, so that no clock is invented.
double clockFromMarks(const ClockMark* before, const ClockMark* after, unsigned long long tag);

}  // namespace gpu

#endif
