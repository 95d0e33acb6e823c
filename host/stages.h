// The run's stages: each feature that opens something before the measurement (the ceilings, the
// cache flush, an explored space) or completes the record after it (the kernels' resources,
// verification, memory counts) is one row of a table, with what it needs before measuring, what
// it adds after, and what it closes at the end. main runs the rows the options ask for, in
// table order, around the measurement.
#ifndef MATMUL_HOST_STAGES_H
#define MATMUL_HOST_STAGES_H

#include <string>
#include <vector>

#include "host/cli/options.h"
#include "host/explore/space.h"
#include "host/record.h"
#include "host/run/cache_flush.h"
#include "host/run/resources.h"
#include "host/run_facts.h"

// Prints each warning on standard error and keeps it in the run's facts; "" is none.
void warn(const std::vector<std::string>& lines, RunFacts* facts);

class RunStages {
 public:
  // The stages of a run at N with these options, whose findings go to *facts.
  RunStages(const Options& options, int n, RunFacts* facts);
  ~RunStages();
  RunStages(const RunStages&) = delete;
  RunStages& operator=(const RunStages&) = delete;

  // Each asked-for stage's step before the measurement; false when one fails the run (it has
  // said why).
  bool beforeMeasuring();
  // What the stages opened for the measurement, and the points they add to the plan.
  const MeasurementResources& resources() const { return resources_; }
  const std::vector<const AlgorithmRow*>& points() const { return points_; }
  // Each asked-for stage's step on the record after the measurement; false when one could not
  // complete it (the run still writes what it has, then fails).
  bool afterMeasuring(BenchmarkRecord* record);
  // Whether verification found a wrong result.
  bool foundWrong() const { return wrong_; }

  struct Row;

 private:
  const Options& options_;
  int n_;
  RunFacts* facts_;
  CacheFlush flush_;
  explore::Space space_;
  std::vector<const AlgorithmRow*> points_;
  MeasurementResources resources_;
  bool wrong_ = false;

  friend struct StageSteps;
};

#endif
