// The CUDA backend: the CUDA runtime calls themselves, and the seven kernels compiled by nvcc.
// cudart is linked statically, so a binary with this backend also starts where no NVIDIA driver
// is installed; the runtime then reports that on its first call.
#ifndef MATMUL_DEVICE_CUDA_BACKEND_H
#define MATMUL_DEVICE_CUDA_BACKEND_H

#include <memory>
#include <string>

#include "device/device.h"

namespace gpu {

std::unique_ptr<Backend> makeCudaBackend();

// The number of CUDA devices; 0 with the runtime's reason in *why when there are none.
int cudaDeviceCount(std::string* why);

// The name of CUDA device 0, or an empty string when it cannot be read.
std::string cudaDeviceName();

}  // namespace gpu

#endif
