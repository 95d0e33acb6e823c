// The one analysis of a run: after the measurements, every figure a writer shows, per
// measurement. The console, the page's data files and the exports only format what it gives.
#ifndef MATMUL_HOST_ANALYSIS_ANALYSIS_H
#define MATMUL_HOST_ANALYSIS_ANALYSIS_H

#include <optional>
#include <string>
#include <vector>

#include "host/analysis/roofline.h"
#include "host/gpu_view/estimate.h"
#include "host/record.h"
#include "host/run_facts.h"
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
  Summary cpuMs;                     // the process's CPU time over each end-to-end sample
  std::optional<double> clockMhz;    // the median of the clocks its samples told
  const char* verdict = nullptr;     // "ok" or "wrong" when verified
  std::optional<Standing> standing;  // against the ceilings, where measured (GPU only)
  // Its memory requests under today's NVIDIA model, where counted.
  std::optional<memory::MemorySummary> memory;
  // With --gpu-view: per architecture, its kernel's view and the estimate from its code (with
  // the memory counts' costs where counted).
  struct Gpu {
    const gpuview::ArchView* view = nullptr;
    gpuview::Estimate estimate;
  };
  std::vector<Gpu> gpu;
  std::optional<gpuview::CountedCosts> gpuCosts;  // the counts' costs the estimates took
};

namespace explore {
struct SchemeRow;
}

// With --explore: a scheme's fastest point beside its runner-up, and whether their samples tell
// them apart (each has two or more, and the runner-up's fastest rate is below the winner's
// slowest); a winner not apart from the runner-up is a tie.
struct SchemeWinner {
  const explore::SchemeRow* scheme = nullptr;
  const MeasurementFigures* best = nullptr;
  const MeasurementFigures* runnerUp = nullptr;  // nullptr when the scheme has one point ranked
  bool apart = false;
};

struct RunAnalysis {
  const RunFacts* facts = nullptr;
  const BenchmarkRecord* record = nullptr;
  double opsPerProduct = 0;  // 2 N^3
  // Per measurement of the record, in its order.
  std::vector<MeasurementFigures> measurements;
  bool clocks = false;  // some measurement's samples have a clock
  bool stops = false;   // some measurement's sampling ended for another reason than its count
  bool memoryCounted = false;  // the run counted memory requests (--memory-counts)
  // With --explore: the measured points, fastest first by the rate a chart shows (kernel-only
  // where taken, else end to end); a point left out or found wrong is not ranked.
  std::vector<const MeasurementFigures*> pointRanking;
  std::vector<SchemeWinner> schemeWinners;  // per scheme of the space, in its order
  // With --gpu-view and --explore: per architecture of the view, the ranked points again, by
  // the estimate's multiply-adds per clock, highest first.
  std::vector<std::vector<const MeasurementFigures*>> gpuRanking;
};

// The rate a measurement is ranked and drawn by: kernel-only GOP/s where taken, else end to end.
double shownGops(const MeasurementFigures& f);
// The same kind of rate of each of its samples, summed up.
const Summary& shownSampleGops(const MeasurementFigures& f);

// The figures of a run. The analysis keeps the addresses of facts and record.
RunAnalysis analyseRun(const RunFacts& facts, const BenchmarkRecord& record);

#endif
