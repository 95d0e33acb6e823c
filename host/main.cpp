#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "device/select.h"
#include "host/files.h"
#include "host/matmul.h"
#include "host/memory_fit.h"
#include "host/noise.h"
#include "host/options.h"
#include "host/results.h"

namespace {

#ifndef MATMUL_VERSION
#define MATMUL_VERSION "unknown"
#endif

const char* backendName(gpu::BackendChoice choice) {
  switch (choice) {
    case gpu::BackendChoice::Cuda:
      return "cuda";
    case gpu::BackendChoice::OpenCl:
      return "opencl";
    case gpu::BackendChoice::Auto:
      break;
  }
  return "auto";
}

bool onBackend(const gpu::DeviceInfo& d, gpu::BackendChoice choice) {
  return choice == gpu::BackendChoice::Auto || d.backend == backendName(choice);
}

// The devices of the backend asked for, with their indices for --device.
int listDevices(gpu::BackendChoice choice) {
  std::vector<std::string> notes;
  const std::vector<gpu::DeviceInfo> devices = gpu::listDevices(&notes);
  int shown = 0;
  for (size_t i = 0; i < devices.size(); ++i) {
    const gpu::DeviceInfo& d = devices[i];
    if (!onBackend(d, choice)) continue;
    ++shown;
    // Each version named for what it is: CUDA's runtime API tells the CUDA version a driver
    // supports, not the driver's release.
    const std::string versions =
        d.backend == "cuda"
            ? "driver supports CUDA " + d.driverCudaVersion + " | runtime CUDA " + d.runtimeVersion
            : "driver " + d.driver + (d.runtimeVersion.empty() ? "" : " | " + d.runtimeVersion);
    std::printf("%zu: %s: %s | vendor %s | %s | %u compute units | %u MHz | %.1f GiB%s\n", i,
                d.backend.c_str(), d.name.c_str(), d.vendor.c_str(), versions.c_str(),
                d.computeUnits, d.clockMHz, double(d.memoryBytes) / (1024.0 * 1024.0 * 1024.0),
                d.unusable.empty() ? "" : (" | cannot be used: " + d.unusable).c_str());
  }
  for (const std::string& note : notes) {
    if (choice == gpu::BackendChoice::Auto ||
        note.rfind(std::string(backendName(choice)) + ":", 0) == 0) {
      std::printf("(%s)\n", note.c_str());
    }
  }
  return shown == 0 ? 1 : 0;
}

// "a CUDA device", "an OpenCL device": a backend's devices as a sentence names them.
std::string aDeviceOf(const std::string& backend) {
  if (backend == "cuda") return "a CUDA device";
  if (backend == "opencl") return "an OpenCL device";
  return "a " + backend + " device";
}

std::string deviceCount(size_t n) {
  return n == 0 ? "no devices" : n == 1 ? "1 device" : std::to_string(n) + " devices";
}

// A device index that exists, on the backend asked for; else one line and false.
bool checkDeviceIndex(const Options& options) {
  std::vector<std::string> notes;
  const std::vector<gpu::DeviceInfo> devices = gpu::listDevices(&notes);
  const size_t index = static_cast<size_t>(options.device);
  size_t onChosen = 0;
  for (const gpu::DeviceInfo& d : devices) onChosen += onBackend(d, options.backend) ? 1 : 0;
  if (index >= devices.size()) {
    std::fprintf(stderr,
                 "matmul-bench: invalid value '%d' for --device: there %s %s (see "
                 "--list-devices)\n",
                 options.device, devices.size() == 1 ? "is" : "are",
                 deviceCount(devices.size()).c_str());
    return false;
  }
  if (!onBackend(devices[index], options.backend)) {
    std::fprintf(stderr,
                 "matmul-bench: invalid value '%d' for --device: device %d is %s, and "
                 "--backend=%s has %s (see --list-devices)\n",
                 options.device, options.device, aDeviceOf(devices[index].backend).c_str(),
                 backendName(options.backend), deviceCount(onChosen).c_str());
    return false;
  }
  return true;
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// What the runtime says each GPU measurement's kernel uses, for the roofline's columns. A kernel
// the runtime cannot describe is named on standard error and keeps no resources, and the result
// is false: the run still writes what it measured, then fails.
bool readResources(BenchmarkRecord* record) {
  bool all = true;
  for (Measurement& m : record->measurements) {
    if (!m.onGpu()) continue;
    gpu::KernelResources resources;
    const gpu::Error err = gpu::kernelResources(m.row->kernel->name, &resources);
    if (err == gpu::kSuccess) {
      m.resources = resources;
    } else {
      gpu::getLastError();
      std::fprintf(stderr, "matmul-bench: cannot read what %s uses: %s\n", m.row->kernel->name,
                   gpu::getErrorString(err));
      all = false;
    }
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;  // the argument vector ends with its null entry
  int N = 2400;
  unsigned seed = static_cast<unsigned>(std::time(nullptr));
  std::srand(seed);

  Options options;
  if (!parseOptions(argv, &options)) return kUsageStatus;
  if (options.help) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("matmul-bench %s\nbackends: %s\n", MATMUL_VERSION, gpu::builtInBackends().c_str());
    return 0;
  }
  if (options.listDevices) return listDevices(options.backend);
  if (!checkOutputPaths(options)) return kUsageStatus;
  if (options.device >= 0 && !checkDeviceIndex(options)) return kUsageStatus;
  if (options.seedGiven) {
    seed = options.seed;
    std::srand(seed);
  }
  N = matrixSizeOf(options);
  for (const std::string& line : sizeNotices(options)) std::fprintf(stderr, "%s\n", line.c_str());

  // With "-" for a data file, standard output carries that data alone: everything else the run
  // prints there (the summary, verdicts, details) goes to standard error instead.
  FILE* data = nullptr;
  if (options.jsonPath == "-" || options.csvPath == "-") {
    std::fflush(stdout);
    const int fd = dup(STDOUT_FILENO);
    data = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (data == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      std::fprintf(stderr, "matmul-bench: cannot set standard output aside: %s\n",
                   std::strerror(errno));
      return 1;
    }
  }

  // Before the backend starts threads of its own, which would count as runnable tasks.
  const std::string busy = busyWarning(gpu::machineLoad(), sysconf(_SC_NPROCESSORS_ONLN));
  if (!busy.empty()) std::fprintf(stderr, "%s\n", busy.c_str());

  gpu::OpenOptions open;
  open.choice = options.backend;
  open.device = options.device;
  open.announce = !options.quiet;
  open.kernelTiming = options.wantsKernelTimes();
  open.progress = !options.quiet && isatty(STDERR_FILENO);
  if (!gpu::openBackend(open)) return 1;

  if (!options.ceilingsOnly) {
    const std::string problem = memoryProblem(N, gpu::openedDevice(), availableHostMemory());
    if (!problem.empty()) {
      std::fprintf(stderr, "matmul-bench: %s\n", problem.c_str());
      return kUsageStatus;
    }
  }

  RunFacts facts;
  if (options.ceilings || options.ceilingsOnly) {
    facts.ceilings = measureCeilings(gpu::openedDevice(), kProbeRepeats, open.progress);
  }

  BenchmarkSettings settings;
  settings.repeat = options.repeat;
  settings.kernelTimes = options.wantsKernelTimes();
  settings.keepResults = options.verify;
  settings.progress = !options.quiet && isatty(STDERR_FILENO);
  if (options.onlyGiven) {
    settings.only = options.onlyNumbers;
    settings.hostProduct = options.onlyCpu;
  }
  float vremena[kSlotCount] = {};
  BenchmarkRecord record;
  bool failed = false;
  // The busy line went out before the run; the data files keep it with the noise warnings.
  if (!busy.empty()) facts.warnings.push_back(busy);
  if (options.ceilingsOnly) {
    printCeilings(*facts.ceilings);
  } else {
    benchmarkAll(N, vremena, settings, &record);
    for (const std::string& line : noiseWarnings(record)) {
      std::fprintf(stderr, "%s\n", line.c_str());
      facts.warnings.push_back(line);
    }
    ReportOptions report;
    report.showPage = options.showPage;
    failed = !writeReport(N, record, report);
    if (facts.ceilings) {
      printCeilings(*facts.ceilings);
      if (!readResources(&record)) failed = true;
    }
  }

  bool wrong = false;
  if (options.verify) {
    // The host product when the run took it, else the fast reference of the same inputs.
    const std::vector<int>* expected = &record.reference;
    facts.verifiedAgainst = "reference product";
    for (const Measurement& m : record.measurements) {
      if (m.onGpu()) continue;
      expected = &m.result;
      facts.verifiedAgainst = "host product";
    }
    for (Measurement& m : record.measurements) {
      if (!m.onGpu() || !m.measured()) continue;
      m.verdict = compareResults(m.result, *expected, N);
      wrong = wrong || !m.verdict->ok();
    }
    printVerdicts(record);
  }
  facts.version = MATMUL_VERSION;
  facts.device = gpu::openedDevice();
  facts.n = N;
  facts.seed = seed;
  facts.repeat = options.repeat;
  facts.date = utcNow();
  describeHost(argv, &facts);
  facts.backends = gpu::builtInBackends();
  if (options.details) printDetails(facts, record);
  const auto emit = [&](const std::string& path, const std::string& text, const char* mode) {
    std::string why;
    bool written;
    if (path == "-") {
      written =
          std::fwrite(text.data(), 1, text.size(), data) == text.size() && std::fflush(data) == 0;
      if (!written) why = std::strerror(errno);
    } else {
      written = writeWholeFile(path, text, mode, &why);
    }
    if (!written) {
      std::fprintf(stderr, "matmul-bench: cannot write %s: %s\n",
                   path == "-" ? "standard output" : printable(path.c_str()).c_str(), why.c_str());
      failed = true;
    }
  };
  if (!options.jsonPath.empty()) emit(options.jsonPath, jsonDocument(facts, record), "w");
  if (!options.csvPath.empty()) emit(options.csvPath, csvDocument(facts, record), "wb");
  if (failed) return 1;
  return wrong ? kVerifyStatus : 0;
}
