#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "device/select.h"
#include "host/matmul.h"
#include "host/options.h"
#include "host/results.h"

namespace {

#ifndef MATMUL_VERSION
#define MATMUL_VERSION "unknown"
#endif

int listDevices() {
  std::vector<std::string> notes;
  const std::vector<gpu::DeviceInfo> devices = gpu::listDevices(&notes);
  for (size_t i = 0; i < devices.size(); ++i) {
    const gpu::DeviceInfo& d = devices[i];
    std::printf("%zu: %s: %s | vendor %s | driver %s | %u compute units | %u MHz | %.1f GiB\n", i,
                d.backend.c_str(), d.name.c_str(), d.vendor.c_str(), d.driver.c_str(),
                d.computeUnits, d.clockMHz, double(d.memoryBytes) / (1024.0 * 1024.0 * 1024.0));
  }
  for (const std::string& note : notes) std::printf("(%s)\n", note.c_str());
  return devices.empty() ? 1 : 0;
}

// A device index that exists, on the backend asked for; else one line and false.
bool checkDeviceIndex(const Options& options) {
  std::vector<std::string> notes;
  const std::vector<gpu::DeviceInfo> devices = gpu::listDevices(&notes);
  if (options.device >= static_cast<int>(devices.size())) {
    std::fprintf(stderr,
                 "matmul-bench: invalid value '%d' for --device (there %s %zu device%s; "
                 "see --list-devices)\n",
                 options.device, devices.size() == 1 ? "is" : "are", devices.size(),
                 devices.size() == 1 ? "" : "s");
    return false;
  }
  const std::string& backend = devices[options.device].backend;
  if ((options.backend == gpu::BackendChoice::Cuda && backend != "cuda") ||
      (options.backend == gpu::BackendChoice::OpenCl && backend != "opencl")) {
    std::fprintf(stderr, "matmul-bench: invalid value '%d' for --device (it is a %s device)\n",
                 options.device, backend.c_str());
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
    std::printf("matmul-bench %s\n", MATMUL_VERSION);
    return 0;
  }
  if (options.listDevices) return listDevices();
  if (options.device >= 0 && !checkDeviceIndex(options)) return kUsageStatus;
  if (options.seedGiven) {
    seed = options.seed;
    std::srand(seed);
  }
  N = chooseMatrixSize(argv);

  gpu::OpenOptions open;
  open.choice = options.backend;
  open.device = options.device;
  open.announce = !options.quiet;
  open.kernelTiming = options.wantsKernelTimes();
  if (!gpu::openBackend(open)) return 1;

  BenchmarkSettings settings;
  settings.repeat = options.repeat;
  settings.kernelTimes = options.wantsKernelTimes();
  settings.keepResults = options.verify;
  settings.progress = !options.quiet && isatty(STDERR_FILENO);
  float vremena[kSlotCount] = {};
  BenchmarkRecord record;
  benchmarkAll(N, vremena, settings, &record);

  ReportOptions report;
  report.showPage = options.showPage;
  bool failed = !writeReport(N, record, report);

  bool wrong = false;
  if (options.verify) {
    const Measurement& host = record.measurements.back();
    for (Measurement& m : record.measurements) {
      if (!m.onGpu() || !m.measured()) continue;
      m.verdict = compareResults(m.result, host.result, N);
      wrong = wrong || !m.verdict->ok();
    }
    printVerdicts(record);
  }
  const RunFacts facts{MATMUL_VERSION, gpu::openedDevice(), N, seed, options.repeat, utcNow()};
  if (options.details) printDetails(facts, record);
  if (!options.jsonPath.empty() && !writeJson(options.jsonPath, facts, record)) {
    std::fprintf(stderr, "matmul-bench: cannot write %s\n", options.jsonPath.c_str());
    failed = true;
  }
  if (!options.csvPath.empty() && !writeCsv(options.csvPath, facts, record)) {
    std::fprintf(stderr, "matmul-bench: cannot write %s\n", options.csvPath.c_str());
    failed = true;
  }
  if (failed) return 1;
  return wrong ? kVerifyStatus : 0;
}
