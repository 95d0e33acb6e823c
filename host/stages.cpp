/*
 * Takes the stages through their steps in list order. beforeMeasuring lets them fill one shared
 * setup_, which the accessors then hand to the measurement.
 */
#include "host/stages.h"

#include "host/stage_list.h"

RunStages::RunStages(const Options& options, int n, RunFacts* facts)
    : facts_(facts), list_(stagesFor(options, n, facts)) {}

bool RunStages::beforeMeasuring() {
  for (const std::unique_ptr<Stage>& stage : list_) {
    // Later stages are not asked to open anything once one has failed.
    if (!stage->beforeMeasuring(&setup_)) return false;
  }
  return true;
}

bool RunStages::afterMeasuring(BenchmarkRecord* record) {
  bool ok = true;
  for (const std::unique_ptr<Stage>& stage : list_) {
    // A failure is only noted, so the stages after it still put their findings on the record.
    if (!stage->afterMeasuring(record)) ok = false;
  }
  for (const std::unique_ptr<Stage>& stage : list_) warn(stage->warningsOf(*record), facts_);
  return ok;
}

bool RunStages::foundWrong() const {
  for (const std::unique_ptr<Stage>& stage : list_) {
    if (stage->foundWrong()) return true;
  }
  return false;
}

void RunStages::printResults() const {
  for (const std::unique_ptr<Stage>& stage : list_) stage->printResults();
}

void RunStages::printAfter() const {
  for (const std::unique_ptr<Stage>& stage : list_) stage->printAfter();
}
