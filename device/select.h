// Choosing, opening and installing the backend the program measures on.
#ifndef MATMUL_DEVICE_SELECT_H
#define MATMUL_DEVICE_SELECT_H

#include <cstddef>
#include <string>
#include <vector>

#include "device/cuda/nvrtc_compile.h"
#include "device/device_info.h"
#include "device/progress.h"

namespace gpu {

struct OpenOptions {
  std::string backend = "auto";  // "auto" or a name of device/backends.def
  int device = -1;               // an index of listDevices(), or -1 for the backend's choice
  bool announce = true;          // one line on standard error naming the backend and device
  bool kernelTiming = false;     // bracket launches with device events for kernel-only times
  // The progress line on standard error while the kernels build.
  ProgressTo progress = ProgressTo::Nothing;
  // OpenCL C kernels to build in place of the embedded ones (after the kernel library).
  const std::string* openClSource = nullptr;
  // The program its messages name ("matmul-bench: ..."), and where the reason a device could
  // not be opened goes instead of standard error, when given.
  const char* program = "matmul-bench";
  std::string* failure = nullptr;
};

// Every device of every backend, in table order. Why a backend contributes none goes to *notes,
// one line each ("cuda: ...", "opencl: ...").
std::vector<DeviceInfo> listDevices(std::vector<std::string>* notes);

// What to do when the backend of that name has no device ("" when it says nothing more).
std::string noDeviceHint(const std::string& backend);

// The backends this build has, for --version: "cuda (CUDA runtime 13.0), opencl".
std::string builtInBackends();

// Opens the device asked for. Auto takes the first usable GPU in table order, else the first
// usable device; a backend named takes its first usable GPU, else its first usable device. On
// failure prints one line on standard error and returns false.
bool openBackend(const OpenOptions& options);

// NVRTC, where this build has it (nullptr without CUDA): CUDA C++ compiled for an architecture,
// with no GPU.
using CudaCompiler = NvrtcResult (*)(const std::string& source, const std::string& name,
                                     const std::string& arch);
CudaCompiler cudaCompiler();

// The device the opened backend runs on (its backend name alone when the device is unknown).
const DeviceInfo& openedDevice();

}  // namespace gpu

#endif
