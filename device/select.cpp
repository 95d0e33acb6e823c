#include "device/select.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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

bool start(std::unique_ptr<Backend> backend, const char* backendName, const std::string& device,
           const OpenOptions& options) {
  opened = backend.release();
  installBackend(opened);
  if (options.announce && !device.empty()) {
    std::fprintf(stderr, "matmul-bench: backend %s, device %s\n", backendName, device.c_str());
  }
  if (!options.warmUp) return true;
  const char* kernel = "";
  const Error err = warmUpKernels(&kernel);
  if (err != kSuccess) {
    std::fprintf(stderr, "matmul-bench: warm-up launch of %s failed: %s\n", kernel,
                 getErrorString(err));
    return false;
  }
  return true;
}

bool openOpenCl(const OpenOptions& options, const std::string& cudaReason) {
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
  for (const OpenClDevice& d : devices) {
    if (d.type & CL_DEVICE_TYPE_GPU) {
      chosen = &d;
      break;
    }
  }
  std::unique_ptr<OpenClBackend> backend = OpenClBackend::open(*chosen, &why, options.openClSource);
  if (!backend) {
    std::fprintf(stderr, "matmul-bench: cannot open OpenCL device %s: %s\n", chosen->name.c_str(),
                 why.c_str());
    return false;
  }
  const std::string device = chosen->name + " (" + chosen->platform + ")";
  return start(std::move(backend), "opencl", device, options);
}

}  // namespace

OpenClBackend* openedOpenClBackend() { return dynamic_cast<OpenClBackend*>(opened); }

bool openBackend(const OpenOptions& options) {
  std::string cudaReason = "this build has no CUDA backend";
#if MATMUL_HAVE_CUDA
  if (options.choice == BackendChoice::Cuda) {
    // No probing: with no driver or no device, the first checked call of the measurements reports
    // the runtime's error, so nothing may touch the device before it.
    const std::string device = cudaDeviceName();
    OpenOptions chosen = options;
    chosen.warmUp = options.warmUp && !device.empty();
    return start(makeCudaBackend(), "cuda", device, chosen);
  }
  if (options.choice == BackendChoice::Auto && cudaDeviceCount(&cudaReason) > 0) {
    return start(makeCudaBackend(), "cuda", cudaDeviceName(), options);
  }
#else
  if (options.choice == BackendChoice::Cuda) {
    std::fprintf(stderr, "matmul-bench: %s (nvcc was not found when it was built)\n",
                 cudaReason.c_str());
    return false;
  }
#endif
  return openOpenCl(options, cudaReason);
}

}  // namespace gpu
