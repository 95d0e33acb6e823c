// The OpenCL backend: one context and in-order queue on one device, and the kernel program built
// once, from the source embedded in the binary, when the backend opens. Host matrices are buffers
// the runtime allocates for host access, mapped; device buffers are separate, so uploads and
// downloads are real copies as on a discrete GPU.
#ifndef MATMUL_DEVICE_OPENCL_BACKEND_H
#define MATMUL_DEVICE_OPENCL_BACKEND_H

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/device.h"
#include "device/device_info.h"

namespace gpu {

struct OpenClDevice {
  DeviceInfo info;
  cl_device_id id;
  cl_device_type type;
};

// Every device of every platform, platforms in the loader's order. On failure returns false with
// a reason in *error (no platform at all is a failure).
bool listOpenClDevices(std::vector<OpenClDevice>* devices, std::string* error);

// The name of an OpenCL error code ("CL_OUT_OF_RESOURCES"), or "unknown OpenCL error".
const char* openClErrorName(cl_int code);

class OpenClBackend final : public Backend {
 public:
  // Opens the device and builds the kernel program: the embedded kernels, or the given OpenCL C
  // source (after the library: dialect, kernel shapes, shared-sum scheme) in their place. On
  // failure returns nullptr and a reason.
  static std::unique_ptr<OpenClBackend> open(const OpenClDevice& device, std::string* error,
                                             const std::string* source = nullptr);
  ~OpenClBackend() override;

  Error mallocHost(void** ptr, std::size_t bytes) override;
  Error freeHost(void* ptr) override;
  Error malloc(DevicePtr* ptr, std::size_t bytes) override;
  Error free(DevicePtr ptr) override;
  Error memcpy(void* dst, const void* src, std::size_t bytes, CopyKind kind) override;
  Error launch(const char* kernel, Dim3 grid, Dim3 block, const KernelArg* args,
               int argCount) override;
  Error getLastError() override;
  Error deviceSynchronize() override;
  const char* getErrorString(Error code) override;
  Error setKernelTiming(bool on) override;
  Error lastKernelTime(float* ms) override;
  // OpenCL has no portable clock of the device: this backend reads none.
  Error setKernelClock(bool on) override;
  Error lastKernelClock(float* mhz) override;
  Error kernelResources(const char* kernel, KernelResources* resources) override;
  bool buildKernels(const std::string& source, const std::vector<std::string>& kernels,
                    std::string* message) override;

 private:
  // Builds text into *program and adds its kernels by name; "" on success, else why not.
  std::string buildProgram(const std::string& text, cl_program* program);

 public:
  const OpenClDevice& device() const { return device_; }

 private:
  explicit OpenClBackend(const OpenClDevice& device) : device_(device) {}
  Error record(cl_int code);
  cl_kernel find(const char* kernel) const;

  OpenClDevice device_;
  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
  bool timing_ = false;
  cl_event lastLaunch_ = nullptr;
  cl_program program_ = nullptr;
  std::vector<cl_program> addedPrograms_;  // built at run time by buildKernels
  std::map<std::string, cl_kernel> kernels_;
  std::map<void*, cl_mem> hostBuffers_;  // mapped address -> its buffer
  std::map<cl_mem, void*> hugeBacking_;  // device buffer -> the huge-page memory behind it
  Error lastError_ = kSuccess;
};

}  // namespace gpu

#endif
