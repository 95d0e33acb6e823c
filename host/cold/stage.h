// --cold and --cache=both as a stage: before the measurement, the flush sized from the device (a
// cache size that cannot be right warned of) and its buffers allocated for the run's samples,
// which run it before each cold launch; each measurement's cache in the data files, the flush's
// size and time in them and under the details; the buffers released at the end.
#ifndef MATMUL_HOST_COLD_STAGE_H
#define MATMUL_HOST_COLD_STAGE_H

#include "host/cold/cache_flush.h"
#include "host/run_facts.h"
#include "host/stage.h"

class ColdStage : public Stage {
 public:
  // option: the option that asked for it, as its warning names it.
  ColdStage(const char* option, RunFacts* facts) : option_(option), facts_(facts) {}
  ~ColdStage() override;

  bool beforeMeasuring(StageSetup* setup) override;
  // A cold twin faster than its hot one past their noise: the flush did not evict, and the
  // measurement is marked failed with why rather than shown as a cold figure.
  bool afterMeasuring(BenchmarkRecord* record) override;
  void analyse(const RunAnalysis& analysis) override { analysis_ = &analysis; }
  void writeRun(json* run) const override;
  void writeMeasurement(std::size_t index, json* m) const override;
  void printDetails() const override;

 private:
  std::string hostCachesText() const;

  const char* option_;
  RunFacts* facts_;
  CacheFlush flush_;
  const RunAnalysis* analysis_ = nullptr;
};

#endif
