// The GPU view of kernels: each compiled with NVRTC for each architecture asked for, with no GPU,
// and read back from the compiler: ptxas's resources, the occupancy they allow, and the
// instruction mix of the hot loops in nvdisasm's listing of the cubin.
#ifndef MATMUL_HOST_GPU_VIEW_VIEW_H
#define MATMUL_HOST_GPU_VIEW_VIEW_H

#include <map>
#include <string>
#include <vector>

#include "device/cuda/nvrtc_compile.h"
#include "host/gpu_view/arch_table.h"
#include "host/gpu_view/occupancy.h"
#include "host/gpu_view/sass.h"

namespace gpuview {

// Every launch is a 16 x 16 block.
constexpr int kThreadsPerBlock = 256;

// One kernel on one architecture.
struct ArchView {
  const ArchRow* arch = nullptr;
  Resources resources;
  // Where the resources come from: "nvrtc" (the view's own compile), or "nvcc" for a registry
  // kernel, as the CUDA backend's build gives them.
  const char* resourcesFrom = "nvrtc";
  Occupancy occupancy;
  Mix mix;
};

// Text to compile: a prefix (the kernel library) and parts, each naming the kernels it defines.
// The parts are compiled as one program, and each alone after the prefix when that fails, so
// that one part that does not compile costs only its own kernels.
struct Program {
  std::string name;
  std::string prefix;
  struct Part {
    std::string text;
    std::vector<std::string> kernels;
  };
  std::vector<Part> parts;
};

// A kernel's view per architecture, in the order asked for, or why it has none.
struct KernelView {
  std::vector<ArchView> archs;
  std::string error;
};

// The compiler: NVRTC, for source named name, to a cubin for arch.
using Compiler = gpu::NvrtcResult (*)(const std::string& source, const std::string& name,
                                      const std::string& arch);

// The nvdisasm to run: $NVDISASM, else the project's own (scripts/install-tools), else one on
// the PATH; "" with the reason when there is none.
std::string findNvdisasm(std::string* why);

// Why the view cannot run with this compiler (nullptr: a build without NVRTC) and the nvdisasm
// found; "" when it can.
std::string toolsProblem(Compiler compile);

// Each program's kernels viewed on each architecture, by kernel name.
std::map<std::string, KernelView> viewPrograms(const std::vector<Program>& programs,
                                               const std::vector<const ArchRow*>& archs,
                                               Compiler compile, const std::string& nvdisasm);

}  // namespace gpuview

#endif
