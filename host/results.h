// What a run reports beyond the page and the summary: verification lines, the details table,
// and the JSON and CSV data files.
#ifndef MATMUL_HOST_RESULTS_H
#define MATMUL_HOST_RESULTS_H

#include <string>

#include "device/device_info.h"
#include "host/matmul.h"
#include "host/verify.h"

struct RunFacts {
  std::string version;
  gpu::DeviceInfo device;
  int n = 0;
  unsigned seed = 0;
  int repeat = 1;
  std::string date;  // UTC, ISO 8601
};

// Giga-operations per second for an NxN product (2 N^3 operations) in ms milliseconds.
double gops(int n, double ms);

// One line per verified GPU algorithm: its page label and "ok" or the first wrong element.
void printVerdicts(const BenchmarkRecord& record);

// The details table: per measurement the medians, throughput, spread and verdict; a skipped
// algorithm with its reason.
void printDetails(const RunFacts& facts, const BenchmarkRecord& record);

// The data files' text, a row per measurement (a skipped one with its reason).
std::string jsonDocument(const RunFacts& facts, const BenchmarkRecord& record);
std::string csvDocument(const RunFacts& facts, const BenchmarkRecord& record);

#endif
