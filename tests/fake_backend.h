// A recording fake of the device layer and the timers for the tests. It logs every call in
// order, one line each, and can make the k-th call fail with a chosen code, or one kernel give
// a wrong element. Device buffers are host memory and a launch computes the product on the
// host, so a whole run completes. The probe kernels compute nothing: their kernel times follow
// from the fake device's rates (kIntegerGops, kGlobalGBps, kSharedGBps), each launch slowed by
// its own factor from 1 to Settings::probeJitter in a fixed sequence, so that the best of several
// launches differs from the worst; each launch's time can be logged.
#ifndef MATMUL_TESTS_FAKE_BACKEND_H
#define MATMUL_TESTS_FAKE_BACKEND_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "device/device.h"
#include "device/timer.h"

namespace fake {

struct Settings {
  std::string logPath;        // where the call log goes ("" for none)
  long failAt = 0;            // the call (1-based) that fails; 0 for none
  bool failOn = false;        // every call after it fails too: a device lost
  gpu::Error failCode = 2;    // the code that call returns
  std::string wrongKernel;    // a kernel whose result gets one wrong element
  long wrongIndex = 0;        // which element
  std::string silentKernel;   // a kernel that writes nothing at all
  std::string probeLogPath;   // where each probe launch's kernel time goes ("" for nowhere)
  double probeJitter = 1.08;  // the slowest probe launch's time over the fastest's
  // The integer probe's rate in 16-word vectors: by default half the scalar one, as on a GPU,
  // where the vectors spill.
  double vectorIntegerGops = 20000;
  // The device clock of each timed launch in MHz, in order, the last one repeated ("nan" for a
  // launch whose marks tell none); empty for a device whose clock the backend cannot read.
  std::vector<float> kernelClocks;
  // Whether each launch computes its product itself, with a plain loop, instead of copying the
  // run's product: work that the machine's load slows, as a device's is. Each kernel does its
  // factor of that work (computeFactor, else defaultCompute; 0 for none), so that a test build can
  // be made slower in one kernel.
  double defaultCompute = 0;
  std::map<std::string, double> computeFactor;
};

constexpr double kIntegerGops = 40000;
constexpr double kGlobalGBps = 20;
constexpr double kSharedGBps = 160;

class FakeBackend final : public gpu::Backend, public gpu::TimerService {
 public:
  explicit FakeBackend(const Settings& settings);
  ~FakeBackend() override;

  gpu::Error mallocHost(void** ptr, std::size_t bytes) override;
  gpu::Error freeHost(void* ptr) override;
  gpu::Error malloc(gpu::DevicePtr* ptr, std::size_t bytes) override;
  gpu::Error free(gpu::DevicePtr ptr) override;
  gpu::Error memcpy(void* dst, const void* src, std::size_t bytes, gpu::CopyKind kind) override;
  gpu::Error launch(const char* kernel, gpu::Dim3 grid, gpu::Dim3 block, const gpu::KernelArg* args,
                    int argCount) override;
  gpu::Error getLastError() override;
  gpu::Error deviceSynchronize() override;
  gpu::Error resetPersistingCache() override;
  const char* getErrorString(gpu::Error code) override;
  gpu::Error setKernelTiming(bool on) override;
  gpu::Error lastKernelTime(float* ms) override;
  gpu::Error setKernelClock(bool on) override;
  gpu::Error lastKernelClock(float* mhz) override;
  gpu::Error kernelResources(const char* kernel, gpu::KernelResources* resources) override;

  int create(unsigned* id) override;
  int start(unsigned id) override;
  int stop(unsigned id) override;
  float value(unsigned id) override;

 private:
  // Logs one call; true when this call is the one that must fail.
  bool call(const std::string& line);
  gpu::Error fail();
  std::string nameOf(const void* ptr) const;
  // A probe kernel's launch: nothing computed, and a kernel time from the fake's own rates.
  bool probeLaunch(const std::string& kernel, gpu::Dim3 grid, const gpu::KernelArg* args,
                   int argCount);
  // work passes of the plain product of A and B, kept from being optimised away.
  void compute(const int* A, const int* B, int N, double work);
  // The product of the inputs, computed once for the inputs of a run.
  const std::vector<int>& productOf(const int* A, const int* B, int N);

  Settings settings_;
  FILE* log_ = nullptr;
  FILE* probeLog_ = nullptr;
  long probeLaunches_ = 0;
  std::size_t clockReadings_ = 0;
  long calls_ = 0;
  gpu::Error lastError_ = gpu::kSuccess;
  std::map<const void*, std::string> names_;  // buffer address -> h1, d1, ...
  std::map<const void*, std::size_t> sizes_;
  int hostCount_ = 0, deviceCount_ = 0;
  std::string errorText_;
  float lastKernelMs_ = 0;
  std::map<std::size_t, std::deque<void*>> released_;  // device blocks to hand out again
  std::vector<int> product_;
  std::uint64_t productHash_ = 0;
  unsigned computeSink_ = 0;
};

}  // namespace fake

#endif
