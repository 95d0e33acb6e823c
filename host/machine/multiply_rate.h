// The host processors' own integer rate: a native loop of independent 32-bit vector multiplies
// on the widest vectors the processor has (chosen at run time), run on every processor of this
// process's CPU set at once, so that it holds the real issue rate of the multiply and the
// all-core clock under load. The roof of an OpenCL device that is the host's processor.
#ifndef MATMUL_HOST_MACHINE_MULTIPLY_RATE_H
#define MATMUL_HOST_MACHINE_MULTIPLY_RATE_H

#include <string>

namespace machine {

struct MultiplyRate {
  std::string isa;  // "AVX-512", "AVX2", "SSE4.1"
  int lanes = 0;    // 32-bit words a vector
  int processors = 0;
  double vectorMultipliesPerSecond = 0;  // over all the processors together
  // Multiply-adds as GOP/s: each lane's multiply and the add beside it.
  double gops() const { return vectorMultipliesPerSecond * lanes * 2 / 1e9; }
};

// Measured over about seconds on every processor at once; lanes 0 where no vector form runs.
MultiplyRate multiplyRate(double seconds = 0.2);
// The same with the form of `lanes` words (16, 8 or 4), as a processor whose widest it is runs
// it; lanes 0 where this processor does not run that form.
MultiplyRate multiplyRate(double seconds, int lanes);

}  // namespace machine

#endif
