// The run's stages around the measurement: the list the options ask for (host/stage_list.h),
// each stage's step before the measurement, after it, and its outputs, in the list's order.
#ifndef MATMUL_HOST_STAGES_H
#define MATMUL_HOST_STAGES_H

#include <vector>

#include "host/cli/options.h"
#include "host/record.h"
#include "host/run_facts.h"
#include "host/stage.h"

class RunStages {
 public:
  // The stages of a run at N with these options, whose findings go to *facts.
  RunStages(const Options& options, int n, RunFacts* facts);

  // Each stage's step before the measurement; false when one fails the run (it has said why).
  bool beforeMeasuring();
  // What the stages opened for the measurement, and the points they add to the plan.
  const MeasurementResources& resources() const { return setup_.resources; }
  const std::vector<const AlgorithmRow*>& points() const { return setup_.points; }
  const std::vector<RowReplacement>& replaced() const { return setup_.replaced; }
  // Each stage's step on the record after the measurement, then their warnings of it (into the
  // facts); false when one could not complete its step (the run still writes what it has, then
  // fails).
  bool afterMeasuring(BenchmarkRecord* record);
  // Whether a stage found a wrong result.
  bool foundWrong() const;
  const StageList& list() const { return list_; }

  // Each stage's lines after the summary, and on standard error after every output.
  void printResults() const;
  void printAfter() const;

 private:
  RunFacts* facts_;
  StageList list_;
  StageSetup setup_;
};

#endif
