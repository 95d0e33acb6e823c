/*
 * Compiles the measured kernels for the chosen architectures, estimates their speed and reports
 * both. afterMeasuring fills views_, analyse derives costs_, figures_ and the rankings from it,
 * and the write and print methods read those results, so they must run in that order; writeRun
 * needs the architecture list alone. views_, costs_ and figures_ share the measurement's index,
 * while ranking_ is indexed by architecture in the order of archs_.
 */
#include "host/gpu_view/stage.h"

#include <algorithm>
#include <cstdio>

#include "host/analysis/analysis.h"
#include "host/gpu_view/view_text.h"
#include "host/gpu_view/viewing.h"

namespace gpuview {

// The explored space is passed on when there is an explore stage, null otherwise. The result is
// whatever viewOnGpus leaves in ok, which starts as true.
bool GpuViewStage::afterMeasuring(BenchmarkRecord* record) {
  bool ok = true;
  views_ = viewOnGpus(*record, archs_, announce_,
                      explore_ != nullptr ? &explore_->space() : nullptr, &ok);
  return ok;
}

namespace {

// The counts' costs per request of a counted measurement.
std::optional<CountedCosts> costsOf(const memory::MemorySummary* s) {
  // No summary at all means the memory was not counted, which analyse marks as uncounted; a
  // summary that lacks one kind of request still yields costs.
  if (s == nullptr) return std::nullopt;
  const auto perRequest = [](const memory::KindTotals& t) {
    // The -1 makes the estimate charge this kind its fewest cost, and keeps a kind without
    // requests from being averaged.
    return t.requests > 0 ? t.perRequest() : -1.0;
  };
  return CountedCosts{perRequest(s->sharedLoads), perRequest(s->sharedStores),
                      perRequest(s->globalLoads), perRequest(s->globalStores)};
}

}  // namespace

// Pairs each view with its estimate, then ranks the explored points once per architecture.
void GpuViewStage::analyse(const RunAnalysis& a) {
  // The pointer is kept for writeMeasurement and the printing, so the analysis must outlive them.
  analysis_ = &a;
  figures_.assign(views_.size(), {});
  costs_.assign(views_.size(), std::nullopt);
  for (std::size_t i = 0; i < views_.size(); ++i) {
    costs_[i] = costsOf(counts_ != nullptr ? counts_->summaryOf(i) : nullptr);
    for (const ArchView& v : views_[i]) {
      // The figures point into views_, which must not be resized or refilled while they are in
      // use.
      figures_[i].push_back({&v, estimateOf(*v.arch, v.mix, costs_[i])});
      // estimateOf sees missing costs but does not set this flag; it is set here so that the
      // fewest costs are not ranked beside counted ones.
      figures_[i].back().estimate.uncounted = !costs_[i];
    }
  }
  // Without an explored space ranking_ stays empty and printDetails prints no ranking.
  if (explore_ == nullptr) return;
  // The subtraction gives an index because the ranking's pointers refer to elements of
  // a.measurements; a pointer to a copy would break it.
  const auto indexOf = [&a](const MeasurementFigures* f) {
    return static_cast<std::size_t>(f - a.measurements.data());
  };
  for (std::size_t arch = 0; arch < archs_.size(); ++arch) {
    std::vector<std::size_t> ranked;
    for (const MeasurementFigures* f : explore_->ranking()) {
      const std::vector<ArchFigures>& own = figures_[indexOf(f)];
      // The size test comes first because own[arch] is valid only when the measurement has a view
      // for every architecture, in the order of archs_.
      if (own.size() == archs_.size() && !own[arch].estimate.uncounted) {
        ranked.push_back(indexOf(f));
      }
    }
    // Being stable, the sort keeps the measured order among equal estimates: points measured 1st,
    // 2nd and 3rd with estimates 40, 52 and 52 come out as 2nd, 3rd, 1st.
    std::stable_sort(ranked.begin(), ranked.end(), [this, arch](std::size_t x, std::size_t y) {
      return figures_[x][arch].estimate.madsPerClock > figures_[y][arch].estimate.madsPerClock;
    });
    // An empty list is pushed too, so that ranking_[arch] keeps matching archs_[arch].
    ranking_.push_back(std::move(ranked));
  }
}

// The architectures' limits and rates as the view used them, with their sources.
void GpuViewStage::writeRun(json* run) const {
  json rows = json::array();
  for (const ArchRow* a : archs_) {
    rows.push_back({{"name", a->name},
                    {"threads_per_sm", a->threads},
                    {"blocks_per_sm", a->blocks},
                    {"registers_per_sm", a->registers},
                    {"register_unit", a->registerUnit},
                    {"shared_bytes_per_sm", a->sharedBytes},
                    {"shared_reserved_per_block", a->sharedReserved},
                    {"limits_source", a->limitsSource},
                    {"issue_per_clock", a->issue},
                    {"multiply_adds_per_clock", a->multiplyAdds},
                    {"shared_wavefronts_per_clock", a->sharedWavefronts},
                    {"l1_sectors_per_clock", a->l1Sectors},
                    {"rates_source", a->ratesSource}});
  }
  (*run)["gpu_view"] = {{"archs", rows},
                        {"compiler", "NVRTC"},
                        {"threads_per_block", kThreadsPerBlock},
                        {"hot_loops", kHotLoopsRule},
                        {"note", kEstimateNote}};
}

namespace {

// The first three figures are raw counts; the rest are divided by the products, so 24 instructions
// over 8 products are written as 3. Without products per() gives 0 for each ratio.
json mixObject(const Mix& mix) {
  return {{"hot_loops", mix.hotLoops},
          {"multiply_adds", mix.multiplyAdds},
          {"instructions", mix.instructions},
          {"per_multiply_add",
           {{"instructions", mix.per(mix.instructions)},
            {"shared_loads", mix.per(mix.sharedLoads)},
            {"shared_stores", mix.per(mix.sharedStores)},
            {"global_loads", mix.per(mix.globalLoads)},
            {"global_stores", mix.per(mix.globalStores)},
            {"barriers", mix.per(mix.barriers)},
            {"other_imads", mix.per(mix.otherImads)},
            {"wide_imads", mix.per(mix.wideImads)},
            {"others", mix.per(mix.others)},
            {"alu", mix.per(mix.alu)}}}};
}

// A mix without products has a null pipe and zero clocks. The memory costs read "fewest" when
// neither flag is set, which happens when costs were counted but estimateOf returned early for
// want of a product. An uncounted estimate keeps its clocks and rate but has a null share of the
// peak.
json estimateObject(const Mix& mix, const Estimate& e) {
  return {{"pipe", mix.multiplyAdds > 0 ? json(e.pipe) : json()},
          {"clocks_per_warp_multiply_add",
           {{"issue", e.issue},
            {"multiply_add", e.multiplyAdd},
            {"shared_memory", e.shared},
            {"l1", e.l1},
            {"alu", e.alu}}},
          {"multiply_adds_per_clock", e.madsPerClock},
          {"share_of_peak", e.uncounted ? json() : json(e.shareOfPeak)},
          {"memory_costs", e.counted     ? "counted"
                           : e.uncounted ? "uncounted"
                                         : "fewest"}};
}

// A measurement's kernel per architecture, and its estimate.
json gpuObject(const std::vector<ArchFigures>& figures) {
  // Starting from an object makes a measurement without views come out as {} rather than null.
  json out = json::object();
  for (const ArchFigures& g : figures) {
    const ArchView& v = *g.view;
    out[v.arch->name] = {{"registers", v.resources.registers},
                         {"resources_from", v.resourcesFrom},
                         {"spill_stores", v.resources.spillStores},
                         {"spill_loads", v.resources.spillLoads},
                         {"stack", v.resources.stack},
                         {"shared_bytes", v.resources.sharedBytes},
                         {"barriers", v.resources.barriers},
                         {"threads_per_block", kThreadsPerBlock},
                         {"blocks_per_sm", v.occupancy.blocks},
                         {"occupancy", v.occupancy.fraction},
                         {"binding", v.occupancy.binding},
                         {"mix", mixObject(v.mix)},
                         {"estimate", estimateObject(v.mix, g.estimate)}};
  }
  return out;
}

}  // namespace

void GpuViewStage::writeMeasurement(std::size_t index, json* m) const {
  // The index is the measurement's position in the analysis, the same one figures_ uses. A
  // measurement that did not run on a GPU, or has no result, gets null, so readers can tell it
  // from an empty set of architectures.
  const Measurement& mt = *analysis_->measurements[index].measurement;
  (*m)["gpu"] = mt.onGpu() && mt.measured() ? gpuObject(figures_[index]) : json();
}

// The points on one architecture by the estimate beside their measured rate.
void GpuViewStage::printRanking(std::size_t arch) const {
  std::printf(
      "\nthe points on %s by the estimate, highest first (MAD per clock per SM, the pipe; the "
      "measured rate and its rank here):\n",
      archs_[arch]->name);
  const std::vector<const MeasurementFigures*>& measured = explore_->ranking();
  // The printed number is the rank by estimate; the one in brackets at the end of the row is the
  // rank by measured rate, so a gap between them shows where the estimate and the device disagree.
  int rank = 0;
  for (const std::size_t i : ranking_[arch]) {
    const MeasurementFigures* f = &analysis_->measurements[i];
    const Estimate& e = figures_[i][arch].estimate;
    // The search succeeds because analyse took every ranked index from this same ranking; the
    // distance from the start, plus one, is the measured rank.
    const auto at = std::find(measured.begin(), measured.end(), f);
    std::printf("%3d. %-28s %6.1f  %-13s %9.3f GOP/s (%td.)\n", ++rank,
                f->measurement->shownLabel().c_str(), e.madsPerClock, e.pipe, shownGops(*f),
                at - measured.begin() + 1);
  }
}

// Each measured kernel per architecture, then, with an explored space, the points ranked on each
// architecture.
void GpuViewStage::printDetails() const {
  // The heading and the rows must be given the same width for their columns to line up.
  constexpr int kWidth = 28;
  std::printf("\nGPU view (each kernel compiled with NVRTC, %d threads per block):\n%s",
              kThreadsPerBlock, viewHeading(kWidth).c_str());
  for (std::size_t i = 0; i < figures_.size(); ++i) {
    for (const ArchFigures& g : figures_[i]) {
      // The temporary string lives until fputs returns, so passing its c_str() is valid.
      std::fputs(viewRow(analysis_->measurements[i].measurement->shownLabel(), kWidth, *g.view,
                         g.estimate, costs_[i])
                     .c_str(),
                 stdout);
    }
  }
  std::fputs(viewNotes().c_str(), stdout);
  for (std::size_t arch = 0; arch < ranking_.size(); ++arch) {
    // An architecture's list is empty when no point has both a full set of views and counted
    // memory costs; its heading is then left out as well.
    if (!ranking_[arch].empty()) printRanking(arch);
  }
}

}  // namespace gpuview
