// --gpu-view as a stage: after the measurement, each measured kernel compiled for the
// architectures asked for and read back; its estimate per architecture (with the memory counts'
// costs where they ran), in the data files and the details, and with an explored space the
// points ranked on each architecture by the estimate.
#ifndef MATMUL_HOST_GPU_VIEW_STAGE_H
#define MATMUL_HOST_GPU_VIEW_STAGE_H

#include <optional>
#include <vector>

#include "host/explore/stage.h"
#include "host/gpu_view/estimate.h"
#include "host/gpu_view/view.h"
#include "host/memory_counts/stage.h"
#include "host/stage.h"

namespace gpuview {

// A measurement's kernel on one architecture: its view and the estimate from its code.
struct ArchFigures {
  const ArchView* view = nullptr;
  Estimate estimate;
};

class GpuViewStage : public Stage {
 public:
  // The points of an explored space and the memory counts' costs, where those stages run (else
  // nullptr).
  GpuViewStage(std::vector<const ArchRow*> archs, bool announce,
               const explore::ExploreStage* explore, const MemoryCountsStage* counts)
      : archs_(std::move(archs)), announce_(announce), explore_(explore), counts_(counts) {}

  bool afterMeasuring(BenchmarkRecord* record) override;
  void analyse(const RunAnalysis& analysis) override;
  void writeRun(json* run) const override;
  void writeMeasurement(std::size_t index, json* m) const override;
  void printDetails() const override;

 private:
  void printRanking(std::size_t arch) const;

  std::vector<const ArchRow*> archs_;
  bool announce_;
  const explore::ExploreStage* explore_;
  const MemoryCountsStage* counts_;
  std::vector<std::vector<ArchView>> views_;  // per measurement, per architecture
  const RunAnalysis* analysis_ = nullptr;
  std::vector<std::vector<ArchFigures>> figures_;   // per measurement, per architecture
  std::vector<std::optional<CountedCosts>> costs_;  // per measurement, where counted
  // With an explored space: per architecture, the ranked points again (their indices), by the
  // estimate's multiply-adds per clock, highest first.
  std::vector<std::vector<std::size_t>> ranking_;
};

}  // namespace gpuview

#endif
