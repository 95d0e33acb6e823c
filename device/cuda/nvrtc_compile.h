// Kernel source compiled at run time for a CUDA architecture with NVRTC, which needs no GPU: the
// cubin a device loads, and what ptxas says each kernel uses.
#ifndef MATMUL_DEVICE_CUDA_NVRTC_COMPILE_H
#define MATMUL_DEVICE_CUDA_NVRTC_COMPILE_H

#include <string>
#include <vector>

namespace gpu {

struct NvrtcResult {
  std::vector<char> cubin;  // the machine code for the architecture
  std::string log;          // the compiler's log: ptxas's resource lines, warnings
  std::string error;        // empty on success; else the failing call, or the log's first error
};

// Compiles source (CUDA C++, named name in messages) for arch ("sm_75"): real code, with ptxas's
// resource report in the log.
NvrtcResult compileWithNvrtc(const std::string& source, const std::string& name,
                             const std::string& arch);

}  // namespace gpu

#endif
