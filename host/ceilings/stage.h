// --ceilings and --ceilings-only as a stage: before the measurement, the device's ceilings and
// memory levels measured (their spread warned of); after it, what the runtime says each kernel
// uses; each kernel's roofline against them (with the memory counts' words where they ran), in
// the details' columns, the data files and Bencher's measures, and the ceilings printed after
// the summary.
#ifndef MATMUL_HOST_CEILINGS_STAGE_H
#define MATMUL_HOST_CEILINGS_STAGE_H

#include <optional>
#include <vector>

#include "device/device.h"
#include "host/ceilings/ceilings.h"
#include "host/ceilings/roofline.h"
#include "host/memory_counts/stage.h"
#include "host/run_facts.h"
#include "host/stage.h"

class CeilingsStage : public Stage {
 public:
  // counts: the memory counts' stage where it runs, else nullptr.
  CeilingsStage(int n, gpu::ProgressTo progress, RunFacts* facts, const MemoryCountsStage* counts)
      : n_(n), progress_(progress), facts_(facts), counts_(counts) {}

  bool beforeMeasuring(StageSetup* setup) override;
  bool afterMeasuring(BenchmarkRecord* record) override;
  std::vector<std::string> warningsOf(const BenchmarkRecord& record) const override;
  void analyse(const RunAnalysis& analysis) override;
  void writeRun(json* run) const override;
  void writeMeasurement(std::size_t index, json* m) const override;
  void writeBencher(std::size_t index, json* measures) const override;
  void printResults() const override;
  std::string detailsHeading() const override;
  std::string detailsCells(std::size_t index) const override;
  std::string answerOf(std::size_t index) const override;

  const std::optional<Ceilings>& ceilings() const { return ceilings_; }

 private:
  CountsOf countsOf() const;

  int n_;
  gpu::ProgressTo progress_;
  RunFacts* facts_;
  const MemoryCountsStage* counts_;
  std::optional<Ceilings> ceilings_;
  std::vector<std::optional<gpu::KernelResources>> resources_;  // per measurement
  std::vector<std::optional<Standing>> standings_;              // per measurement
};

// The ceilings, a line each with its unit and how it was measured.
void printCeilings(const Ceilings& ceilings);

#endif
