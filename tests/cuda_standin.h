// A stand-in for the CUDA runtime, linked in place of cudart so that the CUDA backend's own code
// runs here without a GPU. It keeps the documented rules the backend relies on: a failing call
// sets the thread's last error, cudaGetLastError returns and clears it, a driver without devices
// answers cudaErrorNoDevice, and a device without code for this binary
// cudaErrorNoKernelImageForDevice. Launches are recorded and do not run. The tests set it up
// through this header.
#ifndef MATMUL_TESTS_CUDA_STANDIN_H
#define MATMUL_TESTS_CUDA_STANDIN_H

#include <cuda_runtime_api.h>

#include <cstddef>
#include <string>
#include <vector>

#include "device/cuda/clock_marks.h"

namespace standin {

struct Device {
  std::string name;
  int major = 7, minor = 5;     // compute capability
  bool propertiesFail = false;  // cudaGetDeviceProperties fails for it
  bool setDeviceFails = false;  // cudaSetDevice refuses it (an exclusive or prohibited GPU)
  int threadsPerSm = 1024;      // cudaDevAttrMaxThreadsPerMultiProcessor
  int registersPerSm = 65536;   // cudaDevAttrMaxRegistersPerMultiprocessor
  int sharedPerSm = 64 * 1024;  // cudaDevAttrMaxSharedMemoryPerMultiprocessor
  int blocksPerSm = 16;         // cudaDevAttrMaxBlocksPerMultiprocessor
  int multiprocessors = 40;     // cudaDevAttrMultiProcessorCount
  unsigned char uuid[16] = {};  // cudaDeviceProp::uuid
  int pciDomain = 0, pciBus = 0, pciDevice = 0;
};

// What cudaFuncGetAttributes reports for a kernel.
struct KernelAttributes {
  int registers = 32;
  std::size_t sharedBytes = 0;
  std::size_t localBytes = 0;
  int maxThreadsPerBlock = 256;
};

struct Launch {
  std::string kernel;
  dim3 grid, block;
  int device;
};

// What one launch of the clock-mark kernel writes: a mark on each multiprocessor it ran on.
struct MarkOn {
  unsigned sm;
  unsigned long long cycles, nanoseconds;
};

// The marks of the next launches of the clock-mark kernel, one list per launch in order; a
// launch with none queued writes nothing.
void queueMarks(const std::vector<std::vector<MarkOn>>& launches);

// A machine: its devices, and whether a driver is there at all.
void reset(const std::vector<Device>& devices, bool driver = true);

// The parameter sizes of a kernel, as cudaFuncGetParamInfo reports them.
void setParams(const std::string& kernel, const std::vector<std::size_t>& sizes);

// The attributes of a kernel; a kernel not set has the defaults above.
void setAttributes(const std::string& kernel, const KernelAttributes& attributes);

// The next call of that name fails with that code.
void failNext(const std::string& call, cudaError_t code);

// The oldest compute capability the binary has code for (7.5, as CUDA 13 builds it).
constexpr int kOldestMajor = 7, kOldestMinor = 5;

const std::vector<Launch>& launches();
int currentDevice();
// How often cudaCtxResetPersistingL2Cache was called since the last reset.
int persistingResets();
// Libraries loaded with cudaLibraryLoadData and not unloaded, and those unloaded, since the last
// reset.
int loadedLibraries();
int unloadedLibraries();

}  // namespace standin

#endif
