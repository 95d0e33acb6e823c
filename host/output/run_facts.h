// The facts of a run that the data files carry beside its measurements: the program, the device,
// the run's settings, the machine and the build, and what the run found and warned of.
#ifndef MATMUL_HOST_OUTPUT_RUN_FACTS_H
#define MATMUL_HOST_OUTPUT_RUN_FACTS_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/device_info.h"
#include "host/ceilings.h"
#include "host/machine/machine.h"

namespace explore {
struct Space;
}

struct RunFacts {
  std::string version;
  gpu::DeviceInfo device;
  int n = 0;
  unsigned seed = 0;
  int repeat = 1;
  std::string date;  // UTC, ISO 8601
  // The machine and the build, so that figures from different runs can be told apart.
  std::vector<std::string> commandLine;
  std::string hostCpu, os, kernelRelease, compiler, backends, revision;
  std::map<std::string, std::string> environment;  // settings that change results (POCL_*, ...)
  std::string hostName;
  // The host as Google Benchmark's context describes it, read when the run is described.
  std::string localDate;  // local time with its offset: 2026-12-16T16:30:00+00:00
  int processors = 0;
  double cpuMhz = 0;
  bool cpuScaling = false;
  std::vector<machine::Cache> caches;
  std::vector<double> loadAverages;
  // The scheduler's facts of the job, where it runs under one (SLURM_JOB_ID, ...), and the
  // labels of --label, in the order given.
  std::map<std::string, std::string> scheduler;
  std::vector<std::pair<std::string, std::string>> labels;
  std::optional<Ceilings> ceilings;               // when the run measured them
  const struct CacheFlush* cacheFlush = nullptr;  // with --cold: its size and each flush's time
  const explore::Space* space = nullptr;  // with --explore: every point, measured or left out
  std::vector<std::string> warnings;      // what the run warned of (noisy figures)
  std::string verifiedAgainst;  // "host product" or "reference product"; "" when not verified
};

// The data files' layout version, raised whenever a field changes meaning or goes away.
constexpr int kSchemaVersion = 2;

// What the run brings to its facts; the rest comes from this process and the opened device.
struct RunOutcome {
  std::vector<std::pair<std::string, std::string>> labels;
  int n = 0;
  unsigned seed = 0;
  int repeat = 1;
  std::optional<Ceilings> ceilings;
  const struct CacheFlush* cacheFlush = nullptr;
  const explore::Space* space = nullptr;
  std::vector<std::string> warnings;
  std::string verifiedAgainst;
};

// The facts of this run: the outcome, the opened device, the command line, the machine, the
// build and the environment, dated now.
RunFacts describeRun(char** argv, const RunOutcome& outcome);

#endif
