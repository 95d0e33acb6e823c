// The facts of a run that the data files carry beside its measurements: the program, the device,
// the run's settings, the machine and the build, and what the run found and warned of.
#ifndef MATMUL_HOST_RUN_FACTS_H
#define MATMUL_HOST_RUN_FACTS_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/device_info.h"
#include "host/machine/machine.h"

// A run's facts: what the run's own steps found, filled as it goes, then what describeRun reads
// of the process, the device and the machine.
struct RunFacts {
  // The run's own: its size, seed and labels (--label, in the order given) from the options,
  // and what its stages found and warned of.
  int n = 0;
  unsigned seed = 0;
  int repeat = 1;
  std::vector<std::pair<std::string, std::string>> labels;
  std::vector<std::string> warnings;  // what the run warned of (noisy figures)
  std::string verifiedAgainst;        // "host product" or "reference product"; "" when not verified

  // Read by describeRun.
  std::string version;
  gpu::DeviceInfo device;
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
  // The scheduler's facts of the job, where it runs under one (SLURM_JOB_ID, ...).
  std::map<std::string, std::string> scheduler;
};

// The data files' layout version, raised whenever a field changes meaning or goes away.
constexpr int kSchemaVersion = 2;

// Prints each warning on standard error and keeps it in the run's facts; "" is none.
void warn(const std::vector<std::string>& lines, RunFacts* facts);

// The facts the run's own steps found (its size, seed and labels from the options; the warnings
// and the verification from its stages) completed from this
// process, the opened device, the command line, the machine, the build and the environment,
// dated now.
void describeRun(char** argv, RunFacts* facts);

#endif
