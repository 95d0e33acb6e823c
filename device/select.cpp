#include "device/select.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "device/opencl_backend.h"
#include "device/warmup.h"
#if MATMUL_HAVE_CUDA
#include "device/cuda_backend.h"
#endif

namespace gpu {

namespace {

// The opened backend lives until the process ends and is never destroyed: OpenCL runtimes tear
// down their own state at exit in an order of their choosing, and releasing objects after that
// crashes some of them.
Backend* opened = nullptr;
DeviceInfo openedInfo;

const char kNoCudaBuild[] = "this build has no CUDA backend";

std::vector<DeviceInfo> cudaList(std::string* why) {
#if MATMUL_HAVE_CUDA
  return cudaDevices(why);
#else
  *why = kNoCudaBuild;
  return {};
#endif
}

DeviceInfo describe(const OpenClDevice& d) {
  DeviceInfo info;
  info.backend = "opencl";
  info.name = d.name;
  info.vendor = d.vendor;
  info.driver = d.driver;
  info.runtimeVersion = d.version;
  info.platform = d.platform;
  info.computeUnits = d.computeUnits;
  info.clockMHz = d.clockMHz;
  info.memoryBytes = d.memoryBytes;
  info.largestAllocationBytes = d.largestAllocationBytes;
  info.cacheBytes = d.cacheBytes;
  return info;
}

void announce(const DeviceInfo& info, const OpenOptions& options) {
  if (options.announce && !info.name.empty()) {
    std::fprintf(stderr, "matmul-bench: backend %s, device %s%s\n", info.backend.c_str(),
                 info.name.c_str(),
                 info.platform.empty() ? "" : (" (" + info.platform + ")").c_str());
  }
}

// One progress line for the kernels' build and first launches, which can take many seconds
// with a cold compiler cache.
class BuildProgress {
 public:
  explicit BuildProgress(bool on) : on_(on), begin_(std::chrono::steady_clock::now()) {
    if (on_) std::fprintf(stderr, "[build] compiling and loading the kernels ...");
  }
  ~BuildProgress() {
    if (!on_) return;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin_;
    std::fprintf(stderr, " %.1f s\n", took.count());
  }

 private:
  bool on_;
  std::chrono::steady_clock::time_point begin_;
};

// Installs the backend, turns kernel timing on when asked and warms every kernel up. On failure
// returns false with the reason in *why.
bool start(std::unique_ptr<Backend> backend, const DeviceInfo& info, const OpenOptions& options,
           std::string* why) {
  opened = backend.release();
  openedInfo = info;
  installBackend(opened);
  if (options.kernelTiming) {
    const Error err = setKernelTiming(true);
    if (err != kSuccess) {
      *why = std::string("kernel timing is not available: ") + getErrorString(err);
      return false;
    }
  }
  if (!options.warmUp) return true;
  const char* kernel = "";
  const Error err = warmUpKernels(&kernel);
  if (err != kSuccess) {
    *why = std::string("warm-up launch of ") + kernel + " failed: " + getErrorString(err);
    return false;
  }
  return true;
}

// Starts a backend whose kernels are built already (CUDA's are in the binary) under the
// progress line of their warm-up; a failure's one line comes after it.
bool startWithProgress(std::unique_ptr<Backend> backend, const DeviceInfo& info,
                       const OpenOptions& options) {
  std::string why;
  bool started = false;
  {
    BuildProgress progress(options.progress && options.warmUp);
    started = start(std::move(backend), info, options, &why);
  }
  if (!started) std::fprintf(stderr, "matmul-bench: %s\n", why.c_str());
  return started;
}

bool openOpenCl(const OpenOptions& options, int index, const std::string& cudaReason) {
  std::vector<OpenClDevice> devices;
  std::string why;
  if (!listOpenClDevices(&devices, &why)) {
    if (options.choice == BackendChoice::Auto) {
      std::fprintf(stderr, "matmul-bench: no device found: no CUDA device (%s) and %s\n",
                   cudaReason.c_str(), why.c_str());
    } else {
      std::fprintf(stderr, "matmul-bench: no OpenCL device found: %s\n", why.c_str());
    }
    return false;
  }
  const OpenClDevice* chosen = &devices.front();
  if (index >= 0 && index < static_cast<int>(devices.size())) {
    chosen = &devices[index];
  } else if (index >= 0) {
    std::fprintf(stderr, "matmul-bench: OpenCL device %d does not exist\n", index);
    return false;
  } else {
    for (const OpenClDevice& d : devices) {
      if (d.type & CL_DEVICE_TYPE_GPU) {
        chosen = &d;
        break;
      }
    }
  }
  const DeviceInfo info = describe(*chosen);
  announce(info, options);
  bool built = false, started = false;
  {
    // One progress line for the program's build and the warm-up launches.
    BuildProgress progress(options.progress);
    std::unique_ptr<OpenClBackend> backend =
        OpenClBackend::open(*chosen, &why, options.openClSource);
    built = backend != nullptr;
    if (built) started = start(std::move(backend), info, options, &why);
  }
  if (!built) {
    std::fprintf(stderr, "matmul-bench: cannot open OpenCL device %s: %s\n", chosen->name.c_str(),
                 why.c_str());
  } else if (!started) {
    std::fprintf(stderr, "matmul-bench: %s\n", why.c_str());
  }
  return started;
}

}  // namespace

std::vector<DeviceInfo> listDevices(std::vector<std::string>* notes) {
  std::string why;
  std::vector<DeviceInfo> all = cudaList(&why);
  if (all.empty()) notes->push_back("cuda: " + why);
  std::vector<OpenClDevice> cl;
  if (listOpenClDevices(&cl, &why)) {
    for (const OpenClDevice& d : cl) all.push_back(describe(d));
  } else {
    notes->push_back("opencl: " + why);
  }
  return all;
}

std::string machineLoad() {
  std::string quietest;
  long fewest = -1;
  for (int reading = 0; reading < 3; ++reading) {
    if (reading > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream file("/proc/loadavg");
    std::string text;
    std::getline(file, text);
    long runnable = 0;
    if (std::sscanf(text.c_str(), "%*f %*f %*f %ld/", &runnable) != 1) continue;
    if (fewest < 0 || runnable < fewest) {
      fewest = runnable;
      quietest = text;
    }
  }
  return quietest;
}

std::string builtInBackends() {
#if MATMUL_HAVE_CUDA
  const int v = cudaRuntimeVersion();
  return "cuda (CUDA runtime " + std::to_string(v / 1000) + "." + std::to_string(v % 1000 / 10) +
         "), opencl";
#else
  return "opencl";
#endif
}

const DeviceInfo& openedDevice() { return openedInfo; }

OpenClBackend* openedOpenClBackend() { return dynamic_cast<OpenClBackend*>(opened); }

bool openBackend(const OpenOptions& options) {
  std::string cudaReason;
  const std::vector<DeviceInfo> cuda = cudaList(&cudaReason);
  const int cudaCount = static_cast<int>(cuda.size());
  // Auto takes the first CUDA device the build can run on; a device it has no code for (older
  // than the oldest architecture CUDA 13 builds) is listed with the reason, never chosen.
  int firstUsable = -1;
  for (int i = 0; i < cudaCount && firstUsable < 0; ++i) {
    if (cuda[i].unusable.empty()) firstUsable = i;
  }
  const bool wantsCuda =
      options.choice == BackendChoice::Cuda ||
      (options.device >= 0 && options.device < cudaCount) ||
      (options.choice == BackendChoice::Auto && options.device < 0 && firstUsable >= 0);
  if (wantsCuda) {
#if MATMUL_HAVE_CUDA
    // With no driver or no device the first checked call of the measurements reports the
    // runtime's error: nothing else may run on the device before it.
    const int index = options.device >= 0 ? options.device : std::max(firstUsable, 0);
    DeviceInfo info;
    info.backend = "cuda";
    if (index < cudaCount) info = cuda[index];
    if (index >= cudaCount) {
      setFailureHint(
          "matmul-bench: no usable NVIDIA driver or CUDA device was found (CUDA 13 builds need "
          "driver release 580 or newer); --backend=opencl runs the same kernels on OpenCL, and "
          "--list-devices shows what this machine has");
    } else if (!info.unusable.empty()) {
      std::fprintf(stderr, "matmul-bench: CUDA device %d (%s) cannot be used: %s\n", index,
                   info.name.c_str(), info.unusable.c_str());
      return false;
    }
    std::string why;
    std::unique_ptr<Backend> backend = makeCudaBackend(info.ordinal, &why);
    if (!backend) {
      std::fprintf(stderr, "matmul-bench: %s (%s)\n", why.c_str(), info.name.c_str());
      return false;
    }
    OpenOptions chosen = options;
    chosen.warmUp = options.warmUp && index < cudaCount;
    chosen.kernelTiming = options.kernelTiming && index < cudaCount;
    announce(info, chosen);
    return startWithProgress(std::move(backend), info, chosen);
#else
    std::fprintf(stderr, "matmul-bench: %s (nvcc was not found when it was built)\n", kNoCudaBuild);
    return false;
#endif
  }
  return openOpenCl(options, options.device >= 0 ? options.device - cudaCount : -1, cudaReason);
}

}  // namespace gpu
