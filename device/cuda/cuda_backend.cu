#include <cuda_runtime.h>
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "device/cuda/clock_mark_kernel.cuh"
#include "device/cuda/clock_marks.h"
#include "device/cuda/cuda_backend.h"
#include "device/cuda/nvrtc_compile.h"
#include "device/data_sheet.h"
#include "device/opencl/opencl_source.h"
#include "kernels/kernels.h"

// The kernels, compiled as CUDA C++ from their one source: the kernel program the registry
// lists, as the build generates it.
#include "kernel_program.h"

namespace gpu {

namespace {

struct CudaKernel {
  const char* name;
  const void* function;
};

// One entry per registry row (a row whose kernel the program lacks does not compile), then one
// per probe kernel.
const CudaKernel kCudaKernels[] = {
#undef MM_ALGORITHM
#define MM_ALGORITHM(kernel, ...) {#kernel, reinterpret_cast<const void*>(&kernel)},
#include "kernels/algorithms.def"
#undef MM_ALGORITHM
#define MM_PROBE(kernel, params) {#kernel, reinterpret_cast<const void*>(&kernel)},
#include "kernels/probes.def"
#undef MM_PROBE
};

const void* findFunction(const char* name) {
  for (const CudaKernel& k : kCudaKernels) {
    if (std::strcmp(k.name, name) == 0) return k.function;
  }
  return nullptr;
}

constexpr int kMaxArgs = 8;

class CudaBackend final : public Backend {
 public:
  CudaBackend() = default;
  CudaBackend(const CudaBackend&) = delete;
  CudaBackend& operator=(const CudaBackend&) = delete;
  ~CudaBackend() override {
    for (cudaLibrary_t library : libraries_) cudaLibraryUnload(library);
  }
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
    launched_ = false;  // a failed launch leaves no kernel time, not the one before it
    const void* function = functionOf(name);
    if (function == nullptr || argCount > kMaxArgs) return refuse(cudaErrorInvalidDeviceFunction);
    // OpenCL holds every kernel to its 16x16 work-group; CUDA does not, so the backend does.
    if (block.x != kernels::kBlockSide || block.y != kernels::kBlockSide || block.z != 1) {
      return refuse(cudaErrorInvalidConfiguration);
    }
    // The parameter queries below leave errors of their own: an earlier one is kept for the
    // launch check that follows.
    if (const cudaError_t earlier = cudaGetLastError(); earlier != cudaSuccess) pending_ = earlier;
    if (const cudaError_t err = checkArguments(function, args, argCount); err != cudaSuccess) {
      return refuse(err);
    }
    void* values[kMaxArgs];
    for (int i = 0; i < argCount; ++i) values[i] = const_cast<void*>(args[i].value);
    const bool clocked = timing_ && clock_;
    if (clocked) {
      ++tag_;
      if (const cudaError_t err = mark(marks_); err != cudaSuccess) return err;
    }
    if (timing_) {
      if (const cudaError_t err = cudaEventRecord(start_, nullptr); err != cudaSuccess) return err;
    }
    cudaError_t err = cudaLaunchKernel(function, dim3(grid.x, grid.y, grid.z),
                                       dim3(block.x, block.y, block.z), values, 0, nullptr);
    if (timing_ && err == cudaSuccess) err = cudaEventRecord(stop_, nullptr);
    if (clocked && err == cudaSuccess) err = mark(marks_ + kMaxMultiprocessors);
    launched_ = timing_ && err == cudaSuccess;
    return err;
  }
  Error getLastError() override {
    // An error the backend holds comes first: the runtime's latest is newer only when set.
    const cudaError_t runtime = cudaGetLastError();
    const cudaError_t held = pending_;
    pending_ = cudaSuccess;
    return runtime != cudaSuccess ? runtime : held;
  }
  Error deviceSynchronize() override { return cudaDeviceSynchronize(); }
  Error resetPersistingCache() override { return cudaCtxResetPersistingL2Cache(); }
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
  Error setKernelClock(bool on) override {
    if (on && marks_ == nullptr) {
      int device = 0;
      cudaError_t err = cudaGetDevice(&device);
      if (err == cudaSuccess) {
        err = cudaDeviceGetAttribute(&multiprocessors_, cudaDevAttrMultiProcessorCount, device);
      }
      const std::size_t bytes = 2 * kMaxMultiprocessors * sizeof(ClockMark);
      if (err == cudaSuccess) err = cudaMalloc(reinterpret_cast<void**>(&marks_), bytes);
      // Tag 0 is no launch's, so that nothing left in the buffer passes for a mark.
      if (err == cudaSuccess) err = cudaMemset(marks_, 0, bytes);
      if (err != cudaSuccess) return err;
    }
    clock_ = on;
    return cudaSuccess;
  }
  Error lastKernelClock(float* mhz) override {
    if (!timing_ || !clock_ || !launched_) return cudaErrorInvalidResourceHandle;
    std::vector<ClockMark> marks(2 * kMaxMultiprocessors);
    const cudaError_t err =
        cudaMemcpy(marks.data(), marks_, marks.size() * sizeof(ClockMark), cudaMemcpyDeviceToHost);
    if (err != cudaSuccess) return err;
    *mhz =
        static_cast<float>(clockFromMarks(marks.data(), marks.data() + kMaxMultiprocessors, tag_));
    return cudaSuccess;
  }
  Error kernelResources(const char* name, KernelResources* resources) override {
    const void* function = functionOf(name);
    if (function == nullptr) return refuse(cudaErrorInvalidDeviceFunction);
    cudaFuncAttributes a;
    cudaError_t err = cudaFuncGetAttributes(&a, function);
    if (err != cudaSuccess) return err;
    using kernels::kBlockThreads;
    int blocks = 0, device = 0, threadsPerSm = 0;
    err = cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, function, kBlockThreads, 0);
    if (err == cudaSuccess) err = cudaGetDevice(&device);
    if (err == cudaSuccess) {
      err = cudaDeviceGetAttribute(&threadsPerSm, cudaDevAttrMaxThreadsPerMultiProcessor, device);
    }
    if (err != cudaSuccess) return err;
    *resources = KernelResources{};
    resources->registers = a.numRegs;
    resources->sharedBytes = static_cast<long long>(a.sharedSizeBytes);
    resources->localBytes = static_cast<long long>(a.localSizeBytes);
    resources->maxThreadsPerBlock = a.maxThreadsPerBlock;
    resources->blocksPerUnit = blocks;
    if (threadsPerSm > 0) resources->occupancy = double(blocks) * kBlockThreads / threadsPerSm;
    return cudaSuccess;
  }
  // Compiled with NVRTC for the current device's architecture, loaded as a library, and each
  // kernel named found in it; a kernel handle passes for a function wherever the runtime takes
  // one.
  bool buildKernels(const std::string& source, const std::vector<std::string>& kernels,
                    std::string* message) override {
    int device = 0, major = 0, minor = 0;
    cudaError_t err = cudaGetDevice(&device);
    if (err == cudaSuccess) {
      err = cudaDeviceGetAttribute(&major, cudaDevAttrComputeCapabilityMajor, device);
    }
    if (err == cudaSuccess) {
      err = cudaDeviceGetAttribute(&minor, cudaDevAttrComputeCapabilityMinor, device);
    }
    if (err != cudaSuccess) return failed("reading the device's architecture", err, message);
    const NvrtcResult compiled =
        compileWithNvrtc(std::string(kOpenClLibrarySource) + "\n" + source, "points.cu",
                         "sm_" + std::to_string(major) + std::to_string(minor));
    if (!compiled.error.empty()) {
      *message = compiled.error;
      return false;
    }
    cudaLibrary_t library = nullptr;
    err = cudaLibraryLoadData(&library, compiled.cubin.data(), nullptr, nullptr, 0, nullptr,
                              nullptr, 0);
    if (err != cudaSuccess) return failed("cudaLibraryLoadData", err, message);
    libraries_.push_back(library);
    for (const std::string& name : kernels) {
      cudaKernel_t kernel = nullptr;
      err = cudaLibraryGetKernel(&kernel, library, name.c_str());
      if (err != cudaSuccess) return failed(("cudaLibraryGetKernel " + name).c_str(), err, message);
      added_.emplace_back(name, reinterpret_cast<const void*>(kernel));
    }
    return true;
  }

 private:
  static bool failed(const char* what, cudaError_t err, std::string* message) {
    *message = std::string(what) + " failed: " + cudaGetErrorString(err);
    cudaGetLastError();
    return false;
  }

  // A kernel of the program, or one built at run time.
  const void* functionOf(const char* name) const {
    if (const void* function = findFunction(name)) return function;
    for (const auto& [added, function] : added_) {
      if (added == name) return function;
    }
    return nullptr;
  }

  // A launch the backend refuses before the runtime sees it: kept as the last error, so that the
  // launch check after it reports it as it would a runtime failure.
  cudaError_t refuse(cudaError_t code) {
    pending_ = code;
    return code;
  }

  // The arguments against the kernel's parameters: as many, each of its parameter's size.
  static cudaError_t checkArguments(const void* function, const KernelArg* args, int argCount) {
    for (int i = 0; i < argCount; ++i) {
      size_t offset = 0, size = 0;
      if (cudaFuncGetParamInfo(function, i, &offset, &size) != cudaSuccess) {
        cudaGetLastError();  // the query's own error is not the launch's
        return cudaErrorInvalidValue;
      }
      if (size != args[i].size) return cudaErrorInvalidValue;
    }
    size_t offset = 0, size = 0;
    if (cudaFuncGetParamInfo(function, argCount, &offset, &size) == cudaSuccess) {
      return cudaErrorInvalidValue;  // the kernel takes more parameters than it was given
    }
    cudaGetLastError();  // past the last parameter the query fails, as it should
    return cudaSuccess;
  }

  // One block per multiprocessor of the mark kernel, writing to marks (before or after).
  cudaError_t mark(ClockMark* marks) {
    void* values[] = {&marks, &tag_};
    return cudaLaunchKernel(reinterpret_cast<const void*>(&mmClockMark),
                            dim3(static_cast<unsigned>(multiprocessors_)), dim3(32), values, 0,
                            nullptr);
  }

  cudaError_t pending_ = cudaSuccess;  // the last error as the backend itself knows it
  bool timing_ = false;
  bool launched_ = false;
  cudaEvent_t start_ = nullptr;
  cudaEvent_t stop_ = nullptr;
  bool clock_ = false;
  int multiprocessors_ = 0;
  // The clock marks of device/cuda/clock_marks.h, before then after; the tag of the latest
  // launch.
  ClockMark* marks_ = nullptr;
  unsigned long long tag_ = 0;
  // The libraries built at run time (buildKernels), and their kernels by name.
  std::vector<cudaLibrary_t> libraries_;
  std::vector<std::pair<std::string, const void*>> added_;
};

}  // namespace

std::unique_ptr<Backend> makeCudaBackend(int ordinal, std::string* why) {
  if (ordinal >= 0) {
    const cudaError_t err = cudaSetDevice(ordinal);
    if (err != cudaSuccess) {
      *why = "cannot use CUDA device " + std::to_string(ordinal) + ": " + cudaGetErrorString(err);
      cudaGetLastError();
      return nullptr;
    }
  }
  return std::make_unique<CudaBackend>();
}

namespace {

// Why the binary cannot run on device i, or "": the runtime says whether it holds code the device
// can run, for the first registered kernel.
std::string imageProblem(int i, const cudaDeviceProp& prop) {
  cudaError_t err = cudaSetDevice(i);
  if (err != cudaSuccess) {
    cudaGetLastError();
    return std::string("it cannot be made current: ") + cudaGetErrorString(err);
  }
  cudaFuncAttributes attributes;
  err = cudaFuncGetAttributes(&attributes, kCudaKernels[0].function);
  cudaGetLastError();
  if (err == cudaSuccess) return "";
  if (err == cudaErrorNoKernelImageForDevice) {
    return "this build has no code for its compute capability " + std::to_string(prop.major) + "." +
           std::to_string(prop.minor) + " (the oldest it runs on is 7.5)";
  }
  return cudaGetErrorString(err);
}

}  // namespace

namespace {

// A CUDA version number as text: 13000 is "13.0".
std::string versionText(int version) {
  return std::to_string(version / 1000) + "." + std::to_string(version % 1000 / 10);
}

}  // namespace

std::string cudaRuntimeVersion() {
  int version = 0;
  cudaRuntimeGetVersion(&version);
  return versionText(version);
}

double dataSheetIntegerGops(unsigned multiprocessors, unsigned clockMHz) {
  return cudaDataSheetIntegerGops(multiprocessors, clockMHz);
}

std::string insufficientDriver() {
  // The runtime says the same when no driver is installed and when it is too old: the driver's
  // library tells the two apart.
  void* driver = dlopen("libcuda.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (driver == nullptr) return "no NVIDIA driver is installed (libcuda.so.1 is not found)";
  dlclose(driver);
  return "the NVIDIA driver is older than this CUDA 13 build needs (release 580 or newer)";
}

std::vector<DeviceInfo> cudaDevices(std::string* why) {
  std::vector<DeviceInfo> devices;
  int count = 0;
  cudaError_t err = cudaGetDeviceCount(&count);
  if (err != cudaSuccess) {
    *why = err == cudaErrorInsufficientDriver ? insufficientDriver() : cudaGetErrorString(err);
    cudaGetLastError();  // leave no error behind for the measurements
    return devices;
  }
  if (count == 0) *why = "no CUDA-capable device is detected";
  int driver = 0;
  cudaDriverGetVersion(&driver);
  for (int i = 0; i < count; ++i) {
    cudaDeviceProp prop;
    if (cudaGetDeviceProperties(&prop, i) != cudaSuccess) continue;  // the others keep theirs
    int clockKHz = 0;
    cudaDeviceGetAttribute(&clockKHz, cudaDevAttrClockRate, i);
    DeviceInfo d;
    d.name = prop.name;
    d.vendor = "NVIDIA";
    d.gpu = true;
    // The runtime tells the CUDA version a driver supports, not the driver's release.
    d.driverCudaVersion = versionText(driver);
    d.runtimeVersion = cudaRuntimeVersion();
    d.versions =
        "driver supports CUDA " + d.driverCudaVersion + " | runtime CUDA " + d.runtimeVersion;
    d.computeUnits = static_cast<unsigned>(prop.multiProcessorCount);
    d.clockMHz = static_cast<unsigned>(clockKHz / 1000);
    d.clockPerLaunch = true;
    d.dataSheetIntegerGops = dataSheetIntegerGops(d.computeUnits, d.clockMHz);
    d.memoryBytes = prop.totalGlobalMem;
    d.cacheBytes = static_cast<unsigned long long>(prop.l2CacheSize);
    d.sharedBytesPerBlock = static_cast<unsigned long long>(prop.sharedMemPerBlock);
    d.ordinal = i;
    d.uuid = uuidText(reinterpret_cast<const unsigned char*>(prop.uuid.bytes));
    d.pciAddress =
        pciText(static_cast<unsigned>(prop.pciDomainID), static_cast<unsigned>(prop.pciBusID),
                static_cast<unsigned>(prop.pciDeviceID), 0);
    d.unusable = imageProblem(i, prop);
    devices.push_back(d);
  }
  cudaGetLastError();
  return devices;
}

}  // namespace gpu
