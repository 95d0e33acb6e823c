#include "host/stage_list.h"

#include "host/ceilings/stage.h"
#include "host/cold/stage.h"
#include "host/explore/stage.h"
#include "host/explore/tuned.h"
#include "host/gpu_view/stage.h"
#include "host/memory_counts/stage.h"
#include "host/run/plan.h"
#include "host/verification/stage.h"
#include "memory/counting.h"

namespace {

// Puts a stage in the list; its address, for the stages after it that take it.
template <typename T>
T* keep(std::unique_ptr<T> stage, StageList* list) {
  T* kept = stage.get();
  list->push_back(std::move(stage));
  return kept;
}

}  // namespace

StageList stagesFor(const Options& o, int n, RunFacts* facts) {
  const bool announce = !o.quiet;
  // The stages that others take, made first; placed in the list below.
  std::unique_ptr<explore::ExploreStage> explore;
  if (!o.explore.empty()) {
    explore = std::make_unique<explore::ExploreStage>(
        explore::Request{o.explore, o.rows, o.columns, o.chunks, o.prelude, o.exploreCache,
                         o.exploreBudget},
        n, o.run, o.quiet);
  }
  std::unique_ptr<MemoryCountsStage> counts;
  if (o.memoryCounts) counts = std::make_unique<MemoryCountsStage>(announce, explore.get());
  // The GPU view takes its memory costs from the counts: it counts them itself when they were
  // not asked for, where Oclgrind is here (else its estimates say they are uncounted).
  if (o.gpuView && !o.memoryCounts && memory::countingProblem().empty()) {
    counts = std::make_unique<MemoryCountsStage>(announce, explore.get(), true);
  }
  const bool measuring = !o.ceilingsOnly;

  // In the order they run: before the measurement top down, after it likewise; their sections
  // of the outputs in the same order.
  StageList list;
  if (o.ceilings || o.ceilingsOnly) {
    list.push_back(std::make_unique<CeilingsStage>(n, o.run.progressTo(), facts,
                                                   o.memoryCounts ? counts.get() : nullptr));
  }
  if (o.verify) list.push_back(std::make_unique<VerificationStage>(n, facts));
  if (o.run.cache != CacheMode::Hot && measuring) {
    const char* option = o.run.cache == CacheMode::Both ? "--cache=both" : "--cold";
    list.push_back(std::make_unique<ColdStage>(option, facts));
  }
  const MemoryCountsStage* countsKept = counts ? keep(std::move(counts), &list) : nullptr;
  const explore::ExploreStage* exploreKept = explore ? keep(std::move(explore), &list) : nullptr;
  // Ladder step 8 at the device's tuned point, when the run asks for it.
  const AlgorithmRow* step8 = explore::tunedStepRow();
  if (measuring && step8 != nullptr && asked(*step8, o.run)) {
    list.push_back(std::make_unique<explore::TunedStepStage>(o.exploreCache, n, o.quiet));
  }
  if (o.gpuView) {
    list.push_back(
        std::make_unique<gpuview::GpuViewStage>(o.gpuArchs, announce, exploreKept, countsKept));
  }
  return list;
}
