/*
 * Collects what can be read of the process, the device, the machine and the build into a RunFacts,
 * and adds the run's warnings to it. describeRun leaves the size, seed, labels, warnings and
 * verification as it finds them. It needs the device opened first, and one call per RunFacts:
 * commandLine is appended to, so a second call would double it.
 */
#include "host/run_facts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "device/select.h"
#include "host/machine/machine.h"

extern char** environ;
extern const char kMatmulRevision[];

namespace {

// Settings of the runtimes that change what is measured.
bool changesResults(const char* variable) {
  for (const char* prefix : {"POCL_", "CUDA_", "OCL_ICD_"}) {
    // The whole NAME=value entry can be passed, since only its beginning is compared.
    if (std::strncmp(variable, prefix, std::strlen(prefix)) == 0) return true;
  }
  return false;
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Local time with its offset, as Google Benchmark writes it: 2026-12-16T16:30:00+00:00.
std::string localNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char date[32], zone[8];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  std::strftime(zone, sizeof zone, "%z", &tm);  // +0000
  char text[48];
  // Puts the colon into the offset: +0530 is cut into +05 and 30 and becomes +05:30.
  std::snprintf(text, sizeof text, "%s%.3s:%.2s", date, zone, zone + 3);
  return text;
}

}  // namespace

void describeRun(char** argv, RunFacts* out) {
  RunFacts& facts = *out;
  facts.version = MATMUL_VERSION;
  facts.device = gpu::openedDevice();
  facts.date = utcNow();
  // Relies on the null pointer that ends main's argv; there is no count to stop at.
  for (char** arg = argv; *arg != nullptr; ++arg) facts.commandLine.push_back(*arg);
  facts.hostCpu = machine::cpuModel();
  facts.os = machine::osName();
  facts.kernelRelease = machine::kernelRelease();
  facts.compiler = MATMUL_COMPILER;
  facts.backends = gpu::builtInBackends();
  facts.revision = kMatmulRevision;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The first '=' ends the name, so a value with its own '=' stays whole: CUDA_X=a=b is kept as
    // CUDA_X with a=b.
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr || !changesResults(*entry)) continue;
    facts.environment[std::string(*entry, static_cast<size_t>(equals - *entry))] = equals + 1;
  }
  facts.hostName = machine::hostName();
  facts.localDate = localNow();
  facts.processors = machine::processors();
  facts.cpuMhz = machine::cpuMhz();
  facts.cpuScaling = machine::cpuScalingEnabled();
  facts.caches = machine::caches();
  facts.loadAverages = machine::loadAverages();
  for (const char* variable :
       {"SLURM_JOB_ID", "SLURM_STEP_ID", "SLURM_ARRAY_JOB_ID", "SLURM_ARRAY_TASK_ID",
        "SLURMD_NODENAME", "SLURM_JOB_NODELIST", "CUDA_VISIBLE_DEVICES"}) {
    // A variable set to nothing is kept as ""; an unset one gets no entry.
    if (const char* value = std::getenv(variable)) facts.scheduler[variable] = value;
  }
}

void warn(const std::vector<std::string>& lines, RunFacts* facts) {
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    std::fprintf(stderr, "%s\n", line.c_str());
    facts->warnings.push_back(line);
  }
}
