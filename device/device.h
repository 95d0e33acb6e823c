// The device layer: the GPU runtime operations the host program relies on, behind one small
// interface so that CUDA, OpenCL and the tests' recording fake serve the same host code. Every
// operation returns an error code, 0 for success, and the backend keeps the latest error until
// getLastError reads and clears it.
#ifndef MATMUL_DEVICE_DEVICE_H
#define MATMUL_DEVICE_DEVICE_H

#include <cstddef>
#include <string>
#include <vector>

namespace gpu {

using Error = int;
constexpr Error kSuccess = 0;

// A device buffer as the backend hands it out (a CUDA device address, an OpenCL cl_mem).
using DevicePtr = void*;

enum CopyKind : int { HostToDevice = 1, DeviceToHost = 2 };

struct Dim3 {
  unsigned x = 1, y = 1, z = 1;
};

// One kernel argument: the address and size of its value (a DevicePtr for a buffer).
struct KernelArg {
  const void* value;
  std::size_t size;
};

// What the runtime says one compiled kernel uses; -1 where the backend does not report it.
struct KernelResources {
  int registers = -1;           // per thread (CUDA)
  long long sharedBytes = -1;   // static shared (local) memory per block
  long long localBytes = -1;    // per thread: CUDA local memory, OpenCL private memory
  int maxThreadsPerBlock = -1;  // the largest block it can be launched with
  int preferredMultiple = -1;   // OpenCL: the preferred work-group size multiple
  int blocksPerUnit = -1;       // CUDA: 16x16 blocks resident on one multiprocessor
  double occupancy = -1;        // CUDA: resident threads / the most a multiprocessor holds
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Error mallocHost(void** ptr, std::size_t bytes) = 0;  // page-locked host memory
  virtual Error freeHost(void* ptr) = 0;
  virtual Error malloc(DevicePtr* ptr, std::size_t bytes) = 0;
  virtual Error free(DevicePtr ptr) = 0;
  // Blocking copy; a download returns after earlier device work has finished.
  virtual Error memcpy(void* dst, const void* src, std::size_t bytes, CopyKind kind) = 0;
  // Asynchronous launch of a named kernel; a failure also shows in the last error.
  virtual Error launch(const char* kernel, Dim3 grid, Dim3 block, const KernelArg* args,
                       int argCount) = 0;
  virtual Error getLastError() = 0;  // returns and clears the latest error
  virtual Error deviceSynchronize() = 0;
  virtual const char* getErrorString(Error code) = 0;

  // Kernel-only times from device events: while on, every launch is bracketed by events, and
  // lastKernelTime gives the milliseconds of the latest launch once it has finished.
  virtual Error setKernelTiming(bool on) = 0;
  virtual Error lastKernelTime(float* ms) = 0;

  // The device's own clock around each launch, where the backend can read it (a device listed
  // with clockPerLaunch): while on, every timed launch is also bracketed by clock marks, and
  // lastKernelClock gives the MHz the latest one ran at once it has finished, NaN when the marks
  // cannot tell. A backend that cannot read its device's clock refuses to turn it on.
  virtual Error setKernelClock(bool on) = 0;
  virtual Error lastKernelClock(float* mhz) = 0;

  // What the runtime reports about a kernel of the program, for 16x16 blocks.
  virtual Error kernelResources(const char* kernel, KernelResources* resources) = 0;

  // Returns the device's persisting cache lines to normal (CUDA's persisting L2 accesses); a
  // backend without them has nothing to do.
  virtual Error resetPersistingCache() { return kSuccess; }

  // Compiles kernel source given at run time (the kernel library's text comes first, as for the
  // program's own kernels) and makes the kernels it names launchable by name beside the
  // program's. On a failure, false, and *message says why in one line (the compiler's first
  // error line, or the call that failed).
  virtual bool buildKernels(const std::string& source, const std::vector<std::string>& kernels,
                            std::string* message) {
    (void)source;
    (void)kernels;
    *message = "this backend compiles no kernels at run time";
    return false;
  }
};

// The backend the process uses; set once, before the first operation.
void installBackend(Backend* backend);
Backend& backend();

// A line that says what to do when a device call fails, printed after the failure's own message
// ("" for none): set when the backend is opened on a device that is known to be missing.
void setFailureHint(const std::string& hint);
const std::string& failureHint();

inline Error mallocHost(void** ptr, std::size_t bytes) { return backend().mallocHost(ptr, bytes); }
inline Error freeHost(void* ptr) { return backend().freeHost(ptr); }
inline Error malloc(DevicePtr* ptr, std::size_t bytes) { return backend().malloc(ptr, bytes); }
inline Error free(DevicePtr ptr) { return backend().free(ptr); }
inline Error memcpy(void* dst, const void* src, std::size_t bytes, CopyKind kind) {
  return backend().memcpy(dst, src, bytes, kind);
}
inline Error getLastError() { return backend().getLastError(); }
inline Error deviceSynchronize() { return backend().deviceSynchronize(); }
inline const char* getErrorString(Error code) { return backend().getErrorString(code); }
inline Error setKernelTiming(bool on) { return backend().setKernelTiming(on); }
inline Error lastKernelTime(float* ms) { return backend().lastKernelTime(ms); }
inline Error setKernelClock(bool on) { return backend().setKernelClock(on); }
inline Error lastKernelClock(float* mhz) { return backend().lastKernelClock(mhz); }
inline Error kernelResources(const char* kernel, KernelResources* resources) {
  return backend().kernelResources(kernel, resources);
}
inline Error resetPersistingCache() { return backend().resetPersistingCache(); }

// launch("name", grid, block, d_A, d_B, d_C, n, ...): the arguments in launch order.
template <typename... Args>
Error launch(const char* kernel, Dim3 grid, Dim3 block, const Args&... args) {
  const KernelArg list[] = {KernelArg{&args, sizeof(Args)}...};
  return backend().launch(kernel, grid, block, list, static_cast<int>(sizeof...(Args)));
}

}  // namespace gpu

#endif
