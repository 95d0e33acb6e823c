// The OpenCL runtime's compiler (PoCL's Clang) writes its own tally, "1 error generated.", to
// the process's standard error while it builds; the failure itself reaches the caller through
// the build log. A build runs with standard error gathered, and what it wrote is passed on
// without those tallies, so that a failed build is the one line its caller says.
#ifndef MATMUL_DEVICE_OPENCL_QUIET_BUILD_H
#define MATMUL_DEVICE_OPENCL_QUIET_BUILD_H

#include <functional>

namespace gpu {

// Runs build() with standard error gathered (on one thread: builds are not concurrent), then
// writes what it wrote to standard error, the compiler's tally lines left out.
int withoutCompilerTally(const std::function<int()>& build);

}  // namespace gpu

#endif
