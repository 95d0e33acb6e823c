// Choosing, opening and installing the backend the program measures on.
#ifndef MATMUL_DEVICE_SELECT_H
#define MATMUL_DEVICE_SELECT_H

#include <string>
#include <vector>

#include "device/device_info.h"

namespace gpu {

class OpenClBackend;

enum class BackendChoice { Auto, Cuda, OpenCl };

struct OpenOptions {
  BackendChoice choice = BackendChoice::Auto;
  int device = -1;            // an index of listDevices(), or -1 for the choice's default
  bool announce = true;       // one line on standard error naming the backend and device
  bool warmUp = true;         // launch every kernel once, untimed, so first-use costs fall outside
  bool kernelTiming = false;  // bracket launches with device events for kernel-only times
  bool progress = false;      // one progress line on standard error while the kernels build
  // OpenCL C kernels to build in place of the embedded ones (after the kernel library).
  const std::string* openClSource = nullptr;
};

// Every device of every backend, CUDA devices first, then OpenCL devices in platform order.
// Why a backend contributes none goes to *notes, one line each ("cuda: ...", "opencl: ...").
std::vector<DeviceInfo> listDevices(std::vector<std::string>* notes);

// How busy the machine is as the run starts: the text of /proc/loadavg, the reading with the
// fewest runnable tasks of a few taken 10 ms apart (a moment's spike is not a busy machine);
// "" where there is none.
std::string machineLoad();

// The backends this build has, for --version: "cuda (CUDA runtime 13.0), opencl".
std::string builtInBackends();

// Auto means CUDA when a CUDA device exists, else the first OpenCL GPU, else the first OpenCL
// device. On failure prints one line on standard error and returns false.
bool openBackend(const OpenOptions& options);

// The device the opened backend runs on (its backend name alone when the device is unknown).
const DeviceInfo& openedDevice();

// The opened backend when it is OpenCL, else nullptr.
OpenClBackend* openedOpenClBackend();

}  // namespace gpu

#endif
