// The one analysis of a run: after the measurements, every figure a writer shows, per
// measurement, then each stage's own figures (host/stage.h). The console, the page's data files
// and the exports only format what it gives.
#ifndef MATMUL_HOST_ANALYSIS_ANALYSIS_H
#define MATMUL_HOST_ANALYSIS_ANALYSIS_H

#include <optional>
#include <string>
#include <vector>

#include "host/record.h"
#include "host/run_facts.h"
#include "host/stage.h"
#include "host/statistics.h"

// One kind of time of a measurement (end to end, or the kernel alone).
struct TimeFigures {
  const std::vector<float>* samples = nullptr;  // milliseconds, in the order taken
  bool taken = false;                           // whether it has any samples
  Summary ms;                                   // all zeros without samples
  double gops = 0;                              // the rate of the median time; 0 without samples
  Summary sampleGops;                           // each sample's rate, summed up
};

struct MeasurementFigures {
  const Measurement* measurement = nullptr;
  std::string name;  // "matmul/GPU33/960", the host product "matmul/CPU/960"
  TimeFigures endToEnd, kernel;
  Summary cpuMs;                   // the process's CPU time over each end-to-end sample
  std::optional<double> clockMhz;  // the median of the clocks its samples told
  const char* verdict = nullptr;   // "ok" or "wrong" when verified
};

struct RunAnalysis {
  const RunFacts* facts = nullptr;
  const BenchmarkRecord* record = nullptr;
  double opsPerProduct = 0;  // 2 N^3
  // Per measurement of the record, in its order.
  std::vector<MeasurementFigures> measurements;
  bool clocks = false;  // some measurement's samples have a clock
  bool stops = false;   // some measurement's sampling ended for another reason than its count
  // The fastest of the registry's kernels the run measured (the seven and the ladder, not an
  // explored point), by the rate it is ranked by; none when no GPU measurement was taken.
  const MeasurementFigures* fastest = nullptr;
  // The run's stages, in the list's order, which the writers ask for their parts.
  std::vector<const Stage*> stages;
};

// The rate a measurement is ranked and drawn by: kernel-only GOP/s where taken, else end to end.
double shownGops(const MeasurementFigures& f);
// The same kind of rate of each of its samples, summed up.
const Summary& shownSampleGops(const MeasurementFigures& f);

// The figures of a run, then each stage's (in the list's order, each seeing those before it). The
// analysis keeps the addresses of facts, record and stages; a stage keeps the analysis's, so
// the analysis is built in place.
void analyseRun(const RunFacts& facts, const BenchmarkRecord& record, RunAnalysis* analysis,
                const StageList* stages = nullptr);
RunAnalysis analyseRun(const RunFacts& facts, const BenchmarkRecord& record);

#endif
