// The CUDA backend: the CUDA runtime calls themselves, and the registered kernels and the probes
// compiled by nvcc. cudart is linked statically, so a binary with this backend also starts where
// no NVIDIA driver is installed; the runtime then reports that on its first call.
#ifndef MATMUL_DEVICE_CUDA_BACKEND_H
#define MATMUL_DEVICE_CUDA_BACKEND_H

#include <memory>
#include <string>
#include <vector>

#include "device/device.h"
#include "device/device_info.h"

namespace gpu {

// A backend on the CUDA device of that ordinal, made current; nullptr with the reason in *why
// when the device refuses (a GPU in exclusive-process mode that another process holds, or in
// prohibited mode). With ordinal -1 (no device found) nothing touches the runtime, so that the
// first checked call of a run reports the runtime's own error.
std::unique_ptr<Backend> makeCudaBackend(int ordinal, std::string* why);

// The version of the CUDA runtime linked in ("13.0"); it needs no driver.
std::string cudaRuntimeVersion();

// The data sheet's integer peak in GOP/s: 64 multiply-adds per clock per multiprocessor.
double dataSheetIntegerGops(unsigned multiprocessors, unsigned clockMHz);

// Why the runtime finds the driver insufficient, in words: none installed, or one too old.
std::string insufficientDriver();

// The CUDA devices, each with its ordinal, and with the reason in `unusable` when this binary
// has no code for it (the runtime is asked, through a registered kernel); none, with the
// runtime's reason in *why, when there is no driver or device.
std::vector<DeviceInfo> cudaDevices(std::string* why);

}  // namespace gpu

#endif
