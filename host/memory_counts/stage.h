// --memory-counts as a stage: after the measurement, each measured kernel's requests counted
// under Oclgrind; their summary under today's NVIDIA model in the data files and the details.
#ifndef MATMUL_HOST_MEMORY_COUNTS_STAGE_H
#define MATMUL_HOST_MEMORY_COUNTS_STAGE_H

#include <optional>
#include <vector>

#include "host/explore/stage.h"
#include "host/stage.h"
#include "memory/memory_counts.h"

class MemoryCountsStage : public Stage {
 public:
  // The points of an explored space (when explore is given) are counted from their own text.
  // For the GPU view alone (forView: --gpu-view without --memory-counts) the counts feed its
  // costs and nothing else: no section of the outputs, and a kernel that cannot be counted
  // fails nothing.
  MemoryCountsStage(bool announce, const explore::ExploreStage* explore, bool forView = false)
      : announce_(announce), explore_(explore), forView_(forView) {}

  bool afterMeasuring(BenchmarkRecord* record) override;
  void analyse(const RunAnalysis& analysis) override;
  void writeMeasurement(std::size_t index, json* m) const override;
  void printDetails() const override;

  // A measurement's counts and their summary; nullptr where it was not counted.
  const memory::KernelCounts* countsOf(std::size_t index) const;
  const memory::MemorySummary* summaryOf(std::size_t index) const;

 private:
  bool announce_;
  const explore::ExploreStage* explore_;
  bool forView_;
  std::vector<std::optional<memory::KernelCounts>> counts_;
  std::vector<std::optional<memory::MemorySummary>> summaries_;
  const RunAnalysis* analysis_ = nullptr;
};

#endif
