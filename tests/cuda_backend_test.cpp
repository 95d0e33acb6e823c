// The CUDA backend's own code against the stand-in runtime: what the device layer promises
// (a failed launch shows in the last error, a kernel time belongs to the latest launch), and what
// it must check itself before a launch (the kernel, its arguments, the block), on the machines a
// user may have: no driver, no device, several, one the build has no code for.
#include "device/cuda/cuda_backend.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/select.h"
#include "host/explore/space.h"
#include "kernels/kernels.h"
#include "tests/cuda_standin.h"

namespace {

class CudaBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::reset({{"Stand-in GPU", 8, 6}});
    // The parameter lists of the kernels as nvcc lays them out: three pointers, then ints.
    for (const kernels::KernelInfo& k : kernels::kKernels) {
      std::vector<std::size_t> sizes = {8, 8, 8, 4};
      if (k.params == kernels::Params::Strides) sizes = {8, 8, 8, 4, 4, 4};
      standin::setParams(k.name, sizes);
    }
    std::string why;
    backend_ = gpu::makeCudaBackend(0, &why);
    ASSERT_TRUE(backend_) << why;
    ASSERT_EQ(backend_->setKernelTiming(true), gpu::kSuccess);
  }

  // A launch of the tiled kernel over a 2x2 grid with the given arguments and block.
  gpu::Error launch(const char* kernel, const std::vector<gpu::KernelArg>& args,
                    gpu::Dim3 block = {16, 16, 1}) {
    return backend_->launch(kernel, gpu::Dim3{2, 2, 1}, block, args.data(),
                            static_cast<int>(args.size()));
  }

  void* a_ = nullptr;
  void* b_ = nullptr;
  void* c_ = nullptr;
  int nb_ = 2;
  std::vector<gpu::KernelArg> tiled_ = {
      {&a_, sizeof a_}, {&b_, sizeof b_}, {&c_, sizeof c_}, {&nb_, sizeof nb_}};
  std::unique_ptr<gpu::Backend> backend_;
};

TEST_F(CudaBackendTest, AGoodLaunchRunsAndTimesItself) {
  ASSERT_EQ(launch("mnozenjeMatrica11", tiled_), gpu::kSuccess);
  ASSERT_EQ(standin::launches().size(), 1u);
  EXPECT_EQ(standin::launches()[0].kernel, "mnozenjeMatrica11");
  EXPECT_EQ(backend_->getLastError(), gpu::kSuccess);
  float ms = 0;
  EXPECT_EQ(backend_->lastKernelTime(&ms), gpu::kSuccess);
  EXPECT_EQ(ms, 1.0f);
}

// A kernel built at run time: the scheme's member line under a point's name, as --explore gives.
const char kPoint[] =
    "MM_KERNEL_SHAPE(mmPoint_2x3, 2, 3)\n"
    "MM_SHARED_SUM_KERNEL(mmPoint_2x3, MM_ONE_STAGING_BARRIER, MM_LOOP_OF_16)\n";

TEST_F(CudaBackendTest, AKernelBuiltAtRunTimeIsCompiledLoadedLaunchedAndReleased) {
  std::string message;
  // NVRTC compiles it for the device's architecture (8.6 here), with no GPU.
  ASSERT_TRUE(backend_->buildKernels(kPoint, {"mmPoint_2x3"}, &message)) << message;
  EXPECT_EQ(standin::loadedLibraries(), 1);
  standin::setParams("mmPoint_2x3", {8, 8, 8, 4});
  ASSERT_EQ(launch("mmPoint_2x3", tiled_), gpu::kSuccess);
  ASSERT_EQ(standin::launches().size(), 1u);
  EXPECT_EQ(standin::launches()[0].kernel, "mmPoint_2x3");
  gpu::KernelResources r;
  EXPECT_EQ(backend_->kernelResources("mmPoint_2x3", &r), gpu::kSuccess);
  backend_.reset();
  EXPECT_EQ(standin::loadedLibraries(), 0);
  EXPECT_EQ(standin::unloadedLibraries(), 1);
}

TEST_F(CudaBackendTest, AFailedCompileLoadOrLookupEndsWithItsOwnMessage) {
  std::string message;
  EXPECT_FALSE(backend_->buildKernels("this is not CUDA;\n", {"mmPoint_2x3"}, &message));
  EXPECT_EQ(message.rfind("nvrtcCompileProgram failed: NVRTC_ERROR_COMPILATION: ", 0), 0u)
      << message;
  EXPECT_NE(message.find("error"), std::string::npos) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;  // one line

  standin::failNext("cudaLibraryLoadData", cudaErrorNoKernelImageForDevice);
  EXPECT_FALSE(backend_->buildKernels(kPoint, {"mmPoint_2x3"}, &message));
  EXPECT_EQ(message, std::string("cudaLibraryLoadData failed: ") +
                         cudaGetErrorString(cudaErrorNoKernelImageForDevice));

  EXPECT_FALSE(backend_->buildKernels(kPoint, {"mmPoint_9x9"}, &message));
  EXPECT_EQ(message, std::string("cudaLibraryGetKernel mmPoint_9x9 failed: ") +
                         cudaGetErrorString(cudaErrorSymbolNotFound));
  EXPECT_EQ(backend_->getLastError(), gpu::kSuccess);  // each failure said once, not kept

  // A launch of a kernel that was never built is refused as any unknown kernel is.
  EXPECT_EQ(launch("mmPoint_2x3", tiled_), cudaErrorInvalidDeviceFunction);
  EXPECT_TRUE(standin::launches().empty());
  ASSERT_TRUE(backend_->buildKernels(kPoint, {"mmPoint_2x3"}, &message)) << message;
  standin::setParams("mmPoint_2x3", {8, 8, 8, 4});
  standin::failNext("cudaLaunchKernel", cudaErrorLaunchOutOfResources);
  EXPECT_EQ(launch("mmPoint_2x3", tiled_), cudaErrorLaunchOutOfResources);
  EXPECT_EQ(backend_->getLastError(), cudaErrorLaunchOutOfResources);
}

// The explored space's points on CUDA: each compiled with NVRTC and loaded, then left out when the
// runtime reports that its registers spill or that it cannot run a 16x16 block.
TEST_F(CudaBackendTest, PointsWhoseRegistersSpillOrThatCannotRunABlockAreLeftOut) {
  const explore::SchemeRow* scheme = explore::findScheme("register-global");
  ASSERT_NE(scheme, nullptr);
  gpu::DeviceInfo device;
  device.sharedBytesPerBlock = 48 * 1024;
  explore::Space space = explore::spaceOf({scheme}, {6, 6}, {3, 5}, {}, 960, device, "");
  ASSERT_EQ(space.points.size(), 3u);
  standin::setAttributes("mmRegisterGlobal_6x4", {64, 0, 0, 192});
  standin::setAttributes("mmRegisterGlobal_6x5", {48, 0, 8});
  explore::compilePoints(&space, *backend_, false);
  EXPECT_EQ(space.points[0].member, "mmLadderRegisters");
  EXPECT_EQ(space.points[0].excluded, "");
  EXPECT_EQ(space.points[1].excluded,
            "it can run only 192 threads per block, fewer than the 256 of a 16x16 block (64 "
            "registers each)");
  EXPECT_EQ(space.points[2].excluded,
            "its registers spill: 8 bytes of local memory per thread beside its 48 registers");
  EXPECT_EQ(space.measuredCount(), 1);
  EXPECT_EQ(standin::loadedLibraries(), 3);
}

// Every launch the backend refuses by itself shows in the last error, launches nothing, and
// leaves no kernel time behind from the launch before it.
TEST_F(CudaBackendTest, TheColdFlushResetsThePersistingCacheAndAFailureIsReported) {
  ASSERT_EQ(backend_->resetPersistingCache(), gpu::kSuccess);
  EXPECT_EQ(standin::persistingResets(), 1);
  standin::failNext("cudaCtxResetPersistingL2Cache", cudaErrorNotSupported);
  EXPECT_EQ(backend_->resetPersistingCache(), cudaErrorNotSupported);
  EXPECT_EQ(backend_->getLastError(), cudaErrorNotSupported);
  EXPECT_EQ(standin::persistingResets(), 1);
}

TEST_F(CudaBackendTest, ALaunchRefusedBeforeTheRuntimeShowsInTheLastError) {
  int wide = 2;
  long long tooWide = 2;
  std::vector<gpu::KernelArg> tooMany = tiled_;
  for (int i = 0; i < 6; ++i) tooMany.push_back({&wide, sizeof wide});
  const std::vector<gpu::KernelArg> tooFew(tiled_.begin(), tiled_.begin() + 2);
  std::vector<gpu::KernelArg> wrongSize = tiled_;
  wrongSize[3] = {&tooWide, sizeof tooWide};
  const struct {
    const char* what;
    const char* kernel;
    std::vector<gpu::KernelArg> args;
    gpu::Dim3 block;
  } cases[] = {
      {"unknown kernel", "mnozenjeMatrica9_9", tiled_, {16, 16, 1}},
      {"more than eight arguments", "mnozenjeMatrica11", tooMany, {16, 16, 1}},
      {"too few arguments", "mnozenjeMatrica11", tooFew, {16, 16, 1}},
      {"an argument of the wrong size", "mnozenjeMatrica11", wrongSize, {16, 16, 1}},
      {"a block other than 16x16", "mnozenjeMatrica11", tiled_, {8, 8, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(launch("mnozenjeMatrica11", tiled_), gpu::kSuccess);  // a good launch before
    const size_t launched = standin::launches().size();
    const gpu::Error err = launch(c.kernel, c.args, c.block);
    EXPECT_NE(err, gpu::kSuccess);
    EXPECT_EQ(standin::launches().size(), launched);
    EXPECT_EQ(backend_->getLastError(), err);
    EXPECT_EQ(backend_->getLastError(), gpu::kSuccess);  // read and cleared
    float ms = 0;
    EXPECT_NE(backend_->lastKernelTime(&ms), gpu::kSuccess) << "stale time " << ms;
  }
}

TEST_F(CudaBackendTest, AFailedEventRecordFailsTheLaunch) {
  standin::failNext("cudaEventRecord", cudaErrorInvalidResourceHandle);
  EXPECT_EQ(launch("mnozenjeMatrica11", tiled_), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(backend_->getLastError(), cudaErrorInvalidResourceHandle);
}

TEST_F(CudaBackendTest, ALaunchTheRuntimeRefusesLeavesNoKernelTime) {
  ASSERT_EQ(launch("mnozenjeMatrica11", tiled_), gpu::kSuccess);
  standin::failNext("cudaLaunchKernel", cudaErrorLaunchOutOfResources);
  EXPECT_EQ(launch("mnozenjeMatrica11", tiled_), cudaErrorLaunchOutOfResources);
  EXPECT_EQ(backend_->getLastError(), cudaErrorLaunchOutOfResources);
  float ms = 0;
  EXPECT_NE(backend_->lastKernelTime(&ms), gpu::kSuccess);
}

// What the runtime reports of a kernel, and the occupancy the backend derives from it: resident
// 16x16 blocks per multiprocessor over the threads a multiprocessor holds.
TEST_F(CudaBackendTest, KernelResourcesAndOccupancyComeFromTheRuntime) {
  const struct {
    const char* what;
    standin::KernelAttributes attributes;
    int blocks;
    double occupancy;
  } cases[] = {
      {"bound by threads", {32, 8192, 0}, 4, 1.0},
      {"bound by registers", {128, 2048, 0}, 2, 0.5},
      {"bound by shared memory", {32, 30000, 16}, 2, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    standin::setAttributes("mnozenjeMatrica3_3", c.attributes);
    gpu::KernelResources r;
    ASSERT_EQ(backend_->kernelResources("mnozenjeMatrica3_3", &r), gpu::kSuccess);
    EXPECT_EQ(r.registers, c.attributes.registers);
    EXPECT_EQ(r.sharedBytes, static_cast<long long>(c.attributes.sharedBytes));
    EXPECT_EQ(r.localBytes, static_cast<long long>(c.attributes.localBytes));
    EXPECT_EQ(r.maxThreadsPerBlock, 256);
    EXPECT_EQ(r.blocksPerUnit, c.blocks);
    EXPECT_DOUBLE_EQ(r.occupancy, c.occupancy);
    EXPECT_EQ(r.preferredMultiple, -1);  // an OpenCL figure
  }
  gpu::KernelResources r;
  EXPECT_EQ(backend_->kernelResources("mnozenjeMatrica9_9", &r), cudaErrorInvalidDeviceFunction);
  EXPECT_EQ(backend_->getLastError(), cudaErrorInvalidDeviceFunction);
  standin::failNext("cudaOccupancyMaxActiveBlocksPerMultiprocessor", cudaErrorUnknown);
  EXPECT_EQ(backend_->kernelResources("mnozenjeMatrica3_3", &r), cudaErrorUnknown);
}

// The probe kernels are in the CUDA program beside the algorithms, with their own arguments.
TEST_F(CudaBackendTest, TheProbeKernelsLaunchLikeTheAlgorithms) {
  standin::setParams("mmProbeIntegerMad", {8, 4, 4});
  standin::setParams("mmProbeShared", {8, 4, 4});
  standin::setParams("mmProbeTriad", {8, 8, 8, 4, 4});
  unsigned seed = 1;
  int count = 1;
  const std::vector<gpu::KernelArg> compute = {
      {&a_, sizeof a_}, {&seed, sizeof seed}, {&count, sizeof count}};
  const std::vector<gpu::KernelArg> triad = {{&a_, sizeof a_},
                                             {&b_, sizeof b_},
                                             {&c_, sizeof c_},
                                             {&seed, sizeof seed},
                                             {&count, sizeof count}};
  EXPECT_EQ(launch("mmProbeIntegerMad", compute), gpu::kSuccess);
  EXPECT_EQ(launch("mmProbeShared", compute), gpu::kSuccess);
  EXPECT_EQ(launch("mmProbeTriad", triad), gpu::kSuccess);
  ASSERT_EQ(standin::launches().size(), 3u);
  EXPECT_EQ(standin::launches()[2].kernel, "mmProbeTriad");
  EXPECT_NE(launch("mmProbeTriad", compute), gpu::kSuccess);  // arguments checked as ever
}

// The clock around a launch: the mark kernel runs just before it and just after it, a block per
// multiprocessor, and the clock comes from the marks of one multiprocessor at a time. Cycles are
// MHz times microseconds; every multiprocessor's counter starts elsewhere, as they do.
TEST_F(CudaBackendTest, TheClockOfALaunchComesFromTheMarksAroundIt) {
  ASSERT_EQ(backend_->setKernelClock(true), gpu::kSuccess);
  // A mark of multiprocessor sm that ran `mhz` for `us` microseconds from its own start.
  const auto at = [](unsigned sm, double mhz, double us) {
    const unsigned long long start = 1000000ull * (sm + 7);
    return standin::MarkOn{sm, start + static_cast<unsigned long long>(mhz * us),
                           5000000ull + static_cast<unsigned long long>(us * 1000)};
  };
  const struct {
    const char* what;
    std::vector<standin::MarkOn> before, after;
    double mhz;  // NaN: none told
  } cases[] = {
      {"the median of three multiprocessors",
       {at(0, 1300, 0), at(1, 1350, 0), at(2, 1400, 0)},
       {at(0, 1300, 2000), at(1, 1350, 2000), at(2, 1400, 2000)},
       1350},
      {"only a multiprocessor with both marks counts",
       {at(3, 900, 0), at(5, 1500, 0)},
       {at(5, 1500, 4000), at(6, 600, 4000)},
       1500},
      {"no multiprocessor with both marks tells none", {at(1, 1500, 0)}, {at(2, 1500, 10)}, NAN},
      {"an even count gives the mean of the middle two",
       {at(0, 1000, 0), at(1, 1100, 0)},
       {at(0, 1000, 500), at(1, 1100, 500)},
       1050},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    standin::queueMarks({c.before, c.after});
    const size_t launched = standin::launches().size();
    ASSERT_EQ(launch("mnozenjeMatrica11", tiled_), gpu::kSuccess);
    // The kernel between two launches of the mark kernel, one block per multiprocessor each.
    ASSERT_EQ(standin::launches().size(), launched + 3);
    for (size_t i : {launched, launched + 2}) {
      EXPECT_EQ(standin::launches()[i].kernel, "mmClockMark");
      EXPECT_EQ(standin::launches()[i].grid.x, 40u);
    }
    EXPECT_EQ(standin::launches()[launched + 1].kernel, "mnozenjeMatrica11");
    float mhz = 0;
    ASSERT_EQ(backend_->lastKernelClock(&mhz), gpu::kSuccess);
    if (std::isnan(c.mhz)) {
      EXPECT_TRUE(std::isnan(mhz)) << mhz;
    } else {
      EXPECT_NEAR(mhz, c.mhz, 0.01);
    }
  }
}

// Marks left from an earlier launch are not this one's: the buffer starts cleared and each
// launch has its own tag.
TEST_F(CudaBackendTest, AMarkFromAnEarlierLaunchIsNotUsed) {
  ASSERT_EQ(backend_->setKernelClock(true), gpu::kSuccess);
  standin::queueMarks({{{0, 1000, 1000}}, {{0, 3000, 2000}}});  // 2000 MHz on multiprocessor 0
  ASSERT_EQ(launch("mnozenjeMatrica11", tiled_), gpu::kSuccess);
  float mhz = 0;
  ASSERT_EQ(backend_->lastKernelClock(&mhz), gpu::kSuccess);
  EXPECT_NEAR(mhz, 2000, 0.01);
  standin::queueMarks({{{1, 5000, 3000}}, {{1, 6000, 4000}}});  // 1000 MHz on multiprocessor 1
  ASSERT_EQ(launch("mnozenjeMatrica11", tiled_), gpu::kSuccess);
  ASSERT_EQ(backend_->lastKernelClock(&mhz), gpu::kSuccess);
  EXPECT_NEAR(mhz, 1000, 0.01);
  standin::queueMarks({{{1, 9000, 5000}}, {}});  // the second mark never landed
  ASSERT_EQ(launch("mnozenjeMatrica11", tiled_), gpu::kSuccess);
  ASSERT_EQ(backend_->lastKernelClock(&mhz), gpu::kSuccess);
  EXPECT_TRUE(std::isnan(mhz)) << mhz;
  // Before the first launch the buffer holds nothing a launch could take for its marks.
  std::string why;
  std::unique_ptr<gpu::Backend> fresh = gpu::makeCudaBackend(0, &why);
  ASSERT_EQ(fresh->setKernelTiming(true), gpu::kSuccess);
  ASSERT_EQ(fresh->setKernelClock(true), gpu::kSuccess);
  ASSERT_EQ(fresh->launch("mnozenjeMatrica11", gpu::Dim3{2, 2, 1}, gpu::Dim3{16, 16, 1},
                          tiled_.data(), 4),
            gpu::kSuccess);
  ASSERT_EQ(fresh->lastKernelClock(&mhz), gpu::kSuccess);
  EXPECT_TRUE(std::isnan(mhz)) << mhz;
}

TEST_F(CudaBackendTest, WithoutTheClockNoMarksAndNoClock) {
  ASSERT_EQ(launch("mnozenjeMatrica11", tiled_), gpu::kSuccess);
  ASSERT_EQ(standin::launches().size(), 1u);
  float mhz = 0;
  EXPECT_NE(backend_->lastKernelClock(&mhz), gpu::kSuccess);
}

// A mark that cannot be launched fails the launch as a failed event does, and leaves neither a
// kernel time nor a clock; a marks buffer the device cannot give refuses the clock.
TEST_F(CudaBackendTest, AFailedMarkFailsTheLaunch) {
  ASSERT_EQ(backend_->setKernelClock(true), gpu::kSuccess);
  standin::failNext("cudaLaunchKernel", cudaErrorLaunchOutOfResources);
  EXPECT_EQ(launch("mnozenjeMatrica11", tiled_), cudaErrorLaunchOutOfResources);
  EXPECT_EQ(backend_->getLastError(), cudaErrorLaunchOutOfResources);
  float value = 0;
  EXPECT_NE(backend_->lastKernelTime(&value), gpu::kSuccess);
  EXPECT_NE(backend_->lastKernelClock(&value), gpu::kSuccess);

  std::string why;
  std::unique_ptr<gpu::Backend> other = gpu::makeCudaBackend(0, &why);
  standin::failNext("cudaMemset", cudaErrorUnknown);
  EXPECT_EQ(other->setKernelClock(true), cudaErrorUnknown);
}

// The device list as the runtime gives it, on the machines a user may have.
TEST(CudaDevices, NoDriverNoDeviceAndDevicesWithoutProperties) {
  std::string why;
  standin::reset({}, false);
  EXPECT_TRUE(gpu::cudaDevices(&why).empty());
  // No driver on this machine says so; one too old says that, whichever this host has.
  void* driver = dlopen("libcuda.so.1", RTLD_LAZY | RTLD_LOCAL);
  EXPECT_EQ(why, driver == nullptr
                     ? "no NVIDIA driver is installed (libcuda.so.1 is not found)"
                     : "the NVIDIA driver is older than this CUDA 13 build needs (release 580 or "
                       "newer)");
  if (driver != nullptr) dlclose(driver);
  standin::reset({});
  EXPECT_TRUE(gpu::cudaDevices(&why).empty());
  EXPECT_EQ(why, "no CUDA-capable device is detected");
  EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the listing left an error behind";

  // A device whose properties cannot be read is left out; the next keeps its own ordinal.
  standin::reset({{"First", 8, 0, true}, {"Second", 9, 0}});
  const std::vector<gpu::DeviceInfo> devices = gpu::cudaDevices(&why);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "Second");
  EXPECT_EQ(devices[0].ordinal, 1);
  // The runtime API tells the CUDA version the driver supports, not the driver's release.
  EXPECT_EQ(devices[0].driver, "");
  EXPECT_EQ(devices[0].driverCudaVersion, "13.0");
  EXPECT_EQ(devices[0].runtimeVersion, "13.0");
  EXPECT_EQ(devices[0].versions, "driver supports CUDA 13.0 | runtime CUDA 13.0");
  EXPECT_TRUE(devices[0].gpu);
  // The data sheet's integer peak: 40 SMs x 1.5 GHz x 64 multiply-adds x 2 operations.
  EXPECT_DOUBLE_EQ(devices[0].dataSheetIntegerGops, 40 * 1.5 * 64 * 2);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// The identity that tells two GPUs of one model apart, as the runtime reports it.
TEST(CudaDevices, EachDeviceHasItsUuidAndPciAddress) {
  std::string why;
  standin::Device a{"A100"}, b{"A100"};
  for (int i = 0; i < 16; ++i) b.uuid[i] = static_cast<unsigned char>(0xf0 + i);
  b.pciDomain = 1;
  b.pciBus = 0x3b;
  b.pciDevice = 2;
  standin::reset({a, b});
  const std::vector<gpu::DeviceInfo> devices = gpu::cudaDevices(&why);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].uuid, "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(devices[0].pciAddress, "0000:00:00.0");
  EXPECT_EQ(devices[1].uuid, "f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff");
  EXPECT_EQ(devices[1].pciAddress, "0001:3b:02.0");
}

TEST(CudaDevices, ADeviceTheBuildHasNoCodeForIsListedWithTheReason) {
  std::string why;
  standin::reset({{"Pascal", 6, 1}, {"Turing", 7, 5}});
  const std::vector<gpu::DeviceInfo> devices = gpu::cudaDevices(&why);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].unusable,
            "this build has no code for its compute capability 6.1 (the oldest it runs on is 7.5)");
  EXPECT_EQ(devices[1].unusable, "");
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// The figures the ceilings are sized and judged by come from the device's properties.
TEST(CudaDevices, TheDeviceFiguresTheCeilingsUse) {
  std::string why;
  standin::reset({{"Ampere", 8, 6}});
  const std::vector<gpu::DeviceInfo> devices = gpu::cudaDevices(&why);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].computeUnits, 40u);
  EXPECT_EQ(devices[0].clockMHz, 1500u);
  EXPECT_EQ(devices[0].cacheBytes, 4ull << 20);
  EXPECT_EQ(devices[0].memoryBytes, 8ull << 30);
}

TEST(CudaDevices, TheBackendRunsOnTheOrdinalAskedForOrSaysWhyNot) {
  std::string why;
  standin::reset({{"Zero", 8, 6}, {"One", 8, 9}});
  std::unique_ptr<gpu::Backend> one = gpu::makeCudaBackend(1, &why);
  ASSERT_TRUE(one) << why;
  EXPECT_EQ(standin::currentDevice(), 1);

  // A GPU in exclusive-process mode held by another process, or in prohibited mode.
  standin::reset({{"Zero", 8, 6}, {"Held", 8, 9, false, true}});
  EXPECT_FALSE(gpu::makeCudaBackend(1, &why));
  EXPECT_EQ(why, "cannot use CUDA device 1: CUDA-capable device(s) is/are busy or unavailable");
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(standin::currentDevice(), 0);
}

// Opens the backend as the program would and exits: 0 with the device opened, 1 on failure.
[[noreturn]] void open(const char* backend, int device) {
  gpu::OpenOptions options;
  options.backend = backend;
  options.device = device;
  options.announce = false;
  if (!gpu::openBackend(options)) std::exit(1);
  std::fprintf(stderr, "opened %s", gpu::openedDevice().backend.c_str());
  if (gpu::openedDevice().backend == "cuda") {
    std::fprintf(stderr, " %s on %d", gpu::openedDevice().name.c_str(), standin::currentDevice());
  }
  std::fprintf(stderr, "\n");
  std::exit(0);
}

// The choice between the backends with a GPU the build cannot run on: auto passes it over for
// OpenCL; asked for by name, it is refused with its compute capability.
TEST(CudaDevicesDeathTest, AutoPassesOverADeviceWithoutCodeAndCudaRefusesIt) {
  const auto openWith = [](const char* backend, int device) {
    standin::reset({{"Pascal", 6, 1}});
    open(backend, device);
  };
  EXPECT_EXIT(openWith("auto", -1), ::testing::ExitedWithCode(0), "opened opencl");
  EXPECT_EXIT(openWith("cuda", -1), ::testing::ExitedWithCode(1),
              "^matmul-bench: CUDA device 0 \\(Pascal\\) cannot be used: this build has no code "
              "for its compute capability 6.1 \\(the oldest it runs on is 7.5\\)\n$");
  EXPECT_EXIT(openWith("cuda", 0), ::testing::ExitedWithCode(1),
              "cannot be used: this build has no code");
}

// --device=1 of two GPUs, the first of which cannot be read, runs on the second's ordinal; a
// device that refuses to be made current stops the run with its name.
TEST(CudaDevicesDeathTest, TheDeviceAskedForIsTheOneUsed) {
  const auto openSecond = [](bool firstReadable) {
    standin::reset({{"Hidden", 8, 0, !firstReadable}, {"Second", 9, 0}, {"Third", 8, 9}});
    open("cuda", 1);
  };
  EXPECT_EXIT(openSecond(true), ::testing::ExitedWithCode(0), "opened cuda Second on 1");
  EXPECT_EXIT(openSecond(false), ::testing::ExitedWithCode(0), "opened cuda Third on 2");
  // A GPU in exclusive-process mode held by another process, or in prohibited mode.
  const auto openHeld = [] {
    standin::reset({{"Free", 8, 6}, {"Held", 8, 9, false, true}});
    open("cuda", 1);
  };
  EXPECT_EXIT(openHeld(), ::testing::ExitedWithCode(1),
              "^matmul-bench: CUDA device 1 \\(Held\\) cannot be used: it cannot be made "
              "current: CUDA-capable device\\(s\\) is/are busy or unavailable\n$");
}

}  // namespace
