// The CUDA backend: the CUDA runtime calls themselves, and the seven kernels compiled by nvcc.
// cudart is linked statically, so a binary with this backend also starts where no NVIDIA driver
// is installed; the runtime then reports that on its first call.
#ifndef MATMUL_DEVICE_CUDA_BACKEND_H
#define MATMUL_DEVICE_CUDA_BACKEND_H

#include <memory>
#include <string>
#include <vector>

#include "device/device.h"
#include "device/device_info.h"

namespace gpu {

// A backend on CUDA device `index`. Nothing touches the runtime here for device 0, so that with
// no driver or no device the first checked call of a run reports the runtime's own error.
std::unique_ptr<Backend> makeCudaBackend(int index);

// The version of the CUDA runtime linked in (13000 for 13.0); it needs no driver.
int cudaRuntimeVersion();

// The CUDA devices; none, with the runtime's reason in *why, when there is no driver or device.
std::vector<DeviceInfo> cudaDevices(std::string* why);

}  // namespace gpu

#endif
