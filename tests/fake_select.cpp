// The backend choice for the test build of the program: installs the recording fake,
// configured by MATMUL_FAKE_LOG (the call log's path), MATMUL_FAKE_FAIL_AT (the call that
// fails, from 1; with MATMUL_FAKE_FAIL_ON every call after it too, a device lost) and
// MATMUL_FAKE_FAIL_CODE (its error code); MATMUL_FAKE_WRONG_KERNEL and
// MATMUL_FAKE_WRONG_INDEX make one kernel's result wrong in one element, and
// MATMUL_FAKE_SILENT_KERNEL one kernel write nothing; MATMUL_FAKE_PROBE_LOG is where the probe
// launches' kernel times go and MATMUL_FAKE_PROBE_SPREAD how far they spread (1.08 unless
// given); MATMUL_FAKE_KERNEL_CLOCKS ("1500,1500,700,nan") gives the device a clock the backend
// reads around each launch, one value per timed launch; MATMUL_FAKE_DEVICE_NAME and
// MATMUL_FAKE_DEVICE_UUID are the device's name and UUID (tests/fake_system_files.cpp stands in for
// the machine's files).
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "device/select.h"
#include "tests/fake_backend.h"

namespace gpu {

namespace {

DeviceInfo fakeDevice() {
  DeviceInfo d;
  d.backend = "fake";
  const char* name = std::getenv("MATMUL_FAKE_DEVICE_NAME");
  d.name = name != nullptr ? name : "recording fake";
  d.vendor = "matmul-bench tests";
  d.driver = "1.0";
  d.versions = "driver 1.0";
  d.computeUnits = 1;
  // 256 MiB unless a test gives another size.
  const char* memory = std::getenv("MATMUL_FAKE_MEMORY_BYTES");
  d.memoryBytes = memory != nullptr ? std::strtoull(memory, nullptr, 10) : 256ull << 20;
  d.largestAllocationBytes = d.memoryBytes / 4;
  const char* cache = std::getenv("MATMUL_FAKE_CACHE_BYTES");
  d.cacheBytes = cache != nullptr ? std::strtoull(cache, nullptr, 10) : 0;
  d.sharedBytesPerBlock = 48 * 1024;
  if (const char* uuid = std::getenv("MATMUL_FAKE_DEVICE_UUID")) d.uuid = uuid;
  d.hostCpu = std::getenv("MATMUL_FAKE_CLOCKS") != nullptr;  // tests/fake_clock.cpp
  d.clockPerLaunch = std::getenv("MATMUL_FAKE_KERNEL_CLOCKS") != nullptr;
  if (d.clockPerLaunch) {  // as a CUDA device has: a nominal clock and a data sheet at it
    d.clockMHz = 1500;
    d.dataSheetIntegerGops = 60;
  }
  return d;
}

}  // namespace

std::vector<DeviceInfo> listDevices(std::vector<std::string>*) { return {fakeDevice()}; }

std::string builtInBackends() { return "fake"; }

std::string noDeviceHint(const std::string&) { return ""; }

// The fake is built without CUDA.
CudaCompiler cudaCompiler() { return nullptr; }

const DeviceInfo& openedDevice() {
  static const DeviceInfo device = fakeDevice();
  return device;
}

bool openBackend(const OpenOptions& options) {
  fake::Settings settings;
  if (const char* log = std::getenv("MATMUL_FAKE_LOG")) settings.logPath = log;
  if (const char* at = std::getenv("MATMUL_FAKE_FAIL_AT")) settings.failAt = std::atol(at);
  settings.failOn = std::getenv("MATMUL_FAKE_FAIL_ON") != nullptr;
  if (const char* code = std::getenv("MATMUL_FAKE_FAIL_CODE")) settings.failCode = std::atoi(code);
  if (const char* wrong = std::getenv("MATMUL_FAKE_WRONG_KERNEL")) settings.wrongKernel = wrong;
  if (const char* at = std::getenv("MATMUL_FAKE_WRONG_INDEX")) settings.wrongIndex = std::atol(at);
  if (const char* silent = std::getenv("MATMUL_FAKE_SILENT_KERNEL")) settings.silentKernel = silent;
  if (const char* probes = std::getenv("MATMUL_FAKE_PROBE_LOG")) settings.probeLogPath = probes;
  if (const char* spread = std::getenv("MATMUL_FAKE_PROBE_SPREAD")) {
    settings.probeJitter = std::atof(spread);
  }
  if (const char* gops = std::getenv("MATMUL_FAKE_VECTOR_GOPS")) {
    settings.vectorIntegerGops = std::atof(gops);
  }
  if (const char* clocks = std::getenv("MATMUL_FAKE_KERNEL_CLOCKS")) {
    std::istringstream list(clocks);
    std::string item;
    while (std::getline(list, item, ',')) settings.kernelClocks.push_back(std::stof(item));
  }
  // MATMUL_FAKE_COMPUTE: "F" or "F,KERNEL=F,...": each launch's share of work.
  if (const char* compute = std::getenv("MATMUL_FAKE_COMPUTE")) {
    std::istringstream list(compute);
    std::string item;
    while (std::getline(list, item, ',')) {
      const size_t equals = item.find('=');
      if (equals == std::string::npos) {
        settings.defaultCompute = std::stod(item);
      } else {
        settings.computeFactor[item.substr(0, equals)] = std::stod(item.substr(equals + 1));
      }
    }
  }
  static fake::FakeBackend backend(settings);
  installBackend(&backend);
  installTimerService(&backend);
  if (!options.kernelTiming) return true;
  if (setKernelTiming(true) != kSuccess) return false;
  return !fakeDevice().clockPerLaunch || setKernelClock(true) == kSuccess;
}

}  // namespace gpu
