// What the program reports about a device: for the device line, --list-devices and the data
// files.
#ifndef MATMUL_DEVICE_DEVICE_INFO_H
#define MATMUL_DEVICE_DEVICE_INFO_H

#include <string>

namespace gpu {

struct DeviceInfo {
  std::string backend;  // "cuda" or "opencl"
  std::string name;
  std::string vendor;
  std::string driver;             // the driver's own release (OpenCL); "" where unknown (CUDA)
  std::string driverCudaVersion;  // the newest CUDA version the driver supports (CUDA)
  std::string runtimeVersion;     // the CUDA runtime linked in, or the device's OpenCL version
  std::string platform;           // the OpenCL platform; empty for CUDA
  unsigned computeUnits = 0;
  unsigned clockMHz = 0;
  unsigned long long memoryBytes = 0;
  unsigned long long largestAllocationBytes = 0;  // the largest single buffer; 0 where unknown
  unsigned long long cacheBytes = 0;              // the last-level cache before memory
  int ordinal = -1;                               // the CUDA device ordinal; -1 for OpenCL devices
  std::string unusable;  // why this build cannot run on the device; empty when it can
};

}  // namespace gpu

#endif
