// The resources of the registry's kernels as nvcc builds them (ptxas's report at build time, for
// every architecture of the GPU view's table), which the registry's kernels run as on CUDA; an
// explored point, compiled at run time by NVRTC, keeps NVRTC's.
#ifndef MATMUL_HOST_GPU_VIEW_NVCC_RESOURCES_H
#define MATMUL_HOST_GPU_VIEW_NVCC_RESOURCES_H

#include <optional>
#include <string>

#include "host/gpu_view/occupancy.h"

namespace gpuview {

struct NvccLog {
  const char* arch;  // "sm_86"
  const char* log;   // ptxas's report (-Xptxas -v) of the registry's kernels for it
};
extern const NvccLog kNvccResourceLogs[];  // ends with {nullptr, nullptr}
extern const int kNvccResourceLogCount;    // 0 in a build without nvcc

// The kernel's resources as nvcc built it for the architecture; nullopt where the build has no
// report of it (no nvcc, another architecture, a kernel of no registry row).
std::optional<Resources> nvccResources(const std::string& arch, const std::string& kernel);

}  // namespace gpuview

#endif
