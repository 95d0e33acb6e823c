// What a run reports beyond the page and the summary: verification lines, the details table,
// and the JSON and CSV data files.
#ifndef MATMUL_HOST_RESULTS_H
#define MATMUL_HOST_RESULTS_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/device_info.h"
#include "host/ceilings.h"
#include "host/matmul.h"
#include "host/verify.h"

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
  std::optional<Ceilings> ceilings;                // when the run measured them
  std::vector<std::string> warnings;               // what the run warned of (noisy figures)
  std::string verifiedAgainst;  // "host product" or "reference product"; "" when not verified
};

// The facts of this process: its command line, the machine, the build and the environment.
void describeHost(char** argv, RunFacts* facts);

// The data files' layout version, raised whenever a field changes meaning or goes away.
constexpr int kSchemaVersion = 2;

// Giga-operations per second for an NxN product (2 N^3 operations) in ms milliseconds.
double gops(int n, double ms);

// One line per verified GPU algorithm: its page label and "ok" or the first wrong element.
void printVerdicts(const BenchmarkRecord& record);

// The ceilings, a line each with its unit and how it was measured.
void printCeilings(const Ceilings& ceilings);

// The details table: per measurement the medians, mean and standard deviation, throughput,
// spread and verdict; a skipped algorithm with its reason.
void printDetails(const RunFacts& facts, const BenchmarkRecord& record);

// The data files' text, a row per measurement (a skipped one with its reason). The CSV has a
// column for every field of the JSON, at the same precision.
std::string jsonDocument(const RunFacts& facts, const BenchmarkRecord& record);
std::string csvDocument(const RunFacts& facts, const BenchmarkRecord& record);

#endif
