#include <cuda_runtime.h>

#include <cstring>

#include "device/cuda_backend.h"

// The kernels, compiled as CUDA C++ from their one source: the kernel program the registry
// lists, as the build generates it.
#include "kernel_program.h"

namespace gpu {

namespace {

struct CudaKernel {
  const char* name;
  const void* function;
};

// One entry per registry row; a row whose kernel the program lacks does not compile.
const CudaKernel kCudaKernels[] = {
#undef MM_ALGORITHM
#define MM_ALGORITHM(kernel, ...) {#kernel, reinterpret_cast<const void*>(&kernel)},
#include "kernels/algorithms.def"
#undef MM_ALGORITHM
};

constexpr int kMaxArgs = 8;

class CudaBackend final : public Backend {
 public:
  Error mallocHost(void** ptr, std::size_t bytes) override { return cudaMallocHost(ptr, bytes); }
  Error freeHost(void* ptr) override { return cudaFreeHost(ptr); }
  Error malloc(DevicePtr* ptr, std::size_t bytes) override { return cudaMalloc(ptr, bytes); }
  Error free(DevicePtr ptr) override { return cudaFree(ptr); }
  Error memcpy(void* dst, const void* src, std::size_t bytes, CopyKind kind) override {
    return cudaMemcpy(dst, src, bytes,
                      kind == HostToDevice ? cudaMemcpyHostToDevice : cudaMemcpyDeviceToHost);
  }
  Error launch(const char* name, Dim3 grid, Dim3 block, const KernelArg* args,
               int argCount) override {
    const void* function = nullptr;
    for (const CudaKernel& k : kCudaKernels) {
      if (std::strcmp(k.name, name) == 0) function = k.function;
    }
    if (function == nullptr || argCount > kMaxArgs) return cudaErrorInvalidDeviceFunction;
    void* values[kMaxArgs];
    for (int i = 0; i < argCount; ++i) values[i] = const_cast<void*>(args[i].value);
    if (timing_) cudaEventRecord(start_, nullptr);
    const cudaError_t err = cudaLaunchKernel(function, dim3(grid.x, grid.y, grid.z),
                                             dim3(block.x, block.y, block.z), values, 0, nullptr);
    if (timing_) {
      cudaEventRecord(stop_, nullptr);
      launched_ = err == cudaSuccess;
    }
    return err;
  }
  Error getLastError() override { return cudaGetLastError(); }
  Error deviceSynchronize() override { return cudaDeviceSynchronize(); }
  const char* getErrorString(Error code) override {
    return cudaGetErrorString(static_cast<cudaError_t>(code));
  }
  Error setKernelTiming(bool on) override {
    if (on && start_ == nullptr) {
      cudaError_t err = cudaEventCreate(&start_);
      if (err == cudaSuccess) err = cudaEventCreate(&stop_);
      if (err != cudaSuccess) return err;
    }
    timing_ = on;
    return cudaSuccess;
  }
  Error lastKernelTime(float* ms) override {
    if (!timing_ || !launched_) return cudaErrorInvalidResourceHandle;
    return cudaEventElapsedTime(ms, start_, stop_);
  }

 private:
  bool timing_ = false;
  bool launched_ = false;
  cudaEvent_t start_ = nullptr;
  cudaEvent_t stop_ = nullptr;
};

}  // namespace

std::unique_ptr<Backend> makeCudaBackend(int index) {
  if (index > 0) cudaSetDevice(index);  // a failure shows at the first checked call
  return std::make_unique<CudaBackend>();
}

int cudaRuntimeVersion() {
  int version = 0;
  cudaRuntimeGetVersion(&version);
  return version;
}

std::vector<DeviceInfo> cudaDevices(std::string* why) {
  std::vector<DeviceInfo> devices;
  int count = 0;
  cudaError_t err = cudaGetDeviceCount(&count);
  if (err != cudaSuccess) {
    *why = cudaGetErrorString(err);
    cudaGetLastError();  // leave no error behind for the measurements
    return devices;
  }
  if (count == 0) *why = "no CUDA-capable device is detected";
  int driver = 0;
  cudaDriverGetVersion(&driver);
  for (int i = 0; i < count; ++i) {
    cudaDeviceProp prop;
    if (cudaGetDeviceProperties(&prop, i) != cudaSuccess) continue;
    int clockKHz = 0;
    cudaDeviceGetAttribute(&clockKHz, cudaDevAttrClockRate, i);
    DeviceInfo d;
    d.backend = "cuda";
    d.name = prop.name;
    d.vendor = "NVIDIA";
    d.driver = std::to_string(driver / 1000) + "." + std::to_string(driver % 1000 / 10);
    d.computeUnits = static_cast<unsigned>(prop.multiProcessorCount);
    d.clockMHz = static_cast<unsigned>(clockKHz / 1000);
    d.memoryBytes = prop.totalGlobalMem;
    devices.push_back(d);
  }
  cudaGetLastError();
  return devices;
}

}  // namespace gpu
